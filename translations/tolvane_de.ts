<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>AccountUsage</name>
    <message>
        <source>%1 · %2</source>
        <extracomment>%1 is a Claude account&apos;s label, %2 a usage window&apos;s.</extracomment>
        <translation>%1 · %2</translation>
    </message>
</context>
<context>
    <name>AccountUsageBlock</name>
    <message>
        <source>Loading usage…</source>
        <translation>Nutzung wird geladen …</translation>
    </message>
</context>
<context>
    <name>AccountsSection</name>
    <message>
        <source>Claude accounts</source>
        <translation>Claude-Konten</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>%1 · status hooks installed</source>
        <extracomment>%1 is the account&apos;s config folder, as &quot;~/.claude-work&quot;.</extracomment>
        <translation>%1 · Status-Hooks installiert</translation>
    </message>
    <message>
        <source>%1 · status hooks not installed</source>
        <translation>%1 · Status-Hooks nicht installiert</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>%1 entfernen</translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <comment>accounts</comment>
        <translation>
            <numerusform>und %n weiteres</numerusform>
            <numerusform>und %n weitere</numerusform>
        </translation>
    </message>
    <message>
        <source>Add folder…</source>
        <translation>Ordner hinzufügen …</translation>
    </message>
    <message>
        <source>Add a Claude account…</source>
        <translation>Claude-Konto hinzufügen …</translation>
    </message>
</context>
<context>
    <name>ClaudeFolders</name>
    <message>
        <source>default</source>
        <translation>Standard</translation>
    </message>
    <message numerus="yes">
        <source>Tolvane follows at most %n Claude accounts; remove one first.</source>
        <translation>
            <numerusform>Tolvane folgt höchstens %n Claude-Konto; entfernen Sie zuerst eines.</numerusform>
            <numerusform>Tolvane folgt höchstens %n Claude-Konten; entfernen Sie zuerst eines.</numerusform>
        </translation>
    </message>
    <message>
        <source>“%1” is the default Claude account; it is always listed.</source>
        <translation>„%1“ ist das Standard-Claude-Konto; es steht immer in der Liste.</translation>
    </message>
    <message>
        <source>“%1” is not among the Claude accounts.</source>
        <translation>„%1“ ist keines der Claude-Konten.</translation>
    </message>
    <message>
        <source>Choose the folder of a Claude account.</source>
        <translation>Wählen Sie den Ordner eines Claude-Kontos.</translation>
    </message>
    <message>
        <source>“%1” is not a full path; give the folder from / on.</source>
        <translation>„%1“ ist kein vollständiger Pfad; geben Sie den Ordner ab / an.</translation>
    </message>
    <message>
        <source>“%1” does not exist. Run claude once with CLAUDE_CONFIG_DIR=%1, or make the folder first.</source>
        <translation>„%1“ existiert nicht. Starten Sie claude einmal mit CLAUDE_CONFIG_DIR=%1 oder legen Sie den Ordner zuerst an.</translation>
    </message>
    <message>
        <source>“%1” is not a folder.</source>
        <translation>„%1“ ist kein Ordner.</translation>
    </message>
    <message>
        <source>“%1” is a loop of links that leads to no folder.</source>
        <translation>„%1“ ist eine Schleife von Verknüpfungen, die zu keinem Ordner führt.</translation>
    </message>
    <message>
        <source>“%1” belongs to another user.</source>
        <translation>„%1“ gehört einem anderen Benutzer.</translation>
    </message>
    <message>
        <source>You cannot read “%1”.</source>
        <translation>Sie können „%1“ nicht lesen.</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>run without the tray: print the pairing code and the server status on standard output; stop with Ctrl+C</source>
        <translation>ohne Systemabschnitt laufen: den Kopplungscode und den Serverstatus auf der Standardausgabe ausgeben; mit Strg+C beenden</translation>
    </message>
    <message>
        <source>add the status hooks to ~/.claude/settings.json (the previous file is kept beside it as a backup), print the result and exit</source>
        <translation>die Status-Hooks in ~/.claude/settings.json eintragen (die vorige Datei bleibt als Sicherungskopie daneben erhalten), das Ergebnis ausgeben und beenden</translation>
    </message>
    <message>
        <source>take the status hooks out of that file, print the result and exit</source>
        <translation>die Status-Hooks aus dieser Datei entfernen, das Ergebnis ausgeben und beenden</translation>
    </message>
    <message>
        <source>follow another computer&apos;s Tolvane at HOST:PORT: asks for the code it shows (or reads it from standard input), checks it once and exits</source>
        <translation>dem Tolvane eines anderen Rechners unter HOST:PORT folgen: nach dem dort angezeigten Code fragen (oder ihn von der Standardeingabe lesen), ihn einmal prüfen und beenden</translation>
    </message>
    <message>
        <source>stop following that computer (its name or address) and exit</source>
        <translation>dem genannten Rechner (Name oder Adresse) nicht mehr folgen und beenden</translation>
    </message>
    <message>
        <source>listen on port N instead of the &quot;port&quot; preference (47823 unless set); the hooks post to the same port</source>
        <translation>auf Port N lauschen statt auf dem der Einstellung „port“ (47823, falls nicht gesetzt); die Hooks senden an denselben Port</translation>
    </message>
    <message>
        <source>print the version and exit</source>
        <translation>die Version ausgeben und beenden</translation>
    </message>
    <message>
        <source>print this text and exit</source>
        <translation>diesen Text ausgeben und beenden</translation>
    </message>
    <message>
        <source>tolvane: unknown option %1</source>
        <translation>tolvane: Unbekannte Option %1</translation>
    </message>
    <message>
        <source>tolvane: %1 needs a value</source>
        <translation>tolvane: %1 erwartet einen Wert</translation>
    </message>
    <message>
        <source>tolvane: --port needs a port number from 1 to 65535</source>
        <translation>tolvane: --port erwartet eine Portnummer von 1 bis 65535</translation>
    </message>
    <message>
        <source>tolvane: %1 cannot be combined with the other action given</source>
        <translation>tolvane: %1 lässt sich nicht mit der anderen angegebenen Aktion verbinden</translation>
    </message>
    <message>
        <source>Tracks the Claude Code sessions on this computer, shows them in the tray and serves them to the paired Tolvane tablet app, to phones and browsers on the network and to your other computers.</source>
        <translation>Verfolgt die Claude-Code-Sitzungen auf diesem Rechner, zeigt sie im Systemabschnitt der Kontrollleiste und stellt sie der gekoppelten Tolvane-App auf dem Tablet, Telefonen und Browsern im Netzwerk und Ihren anderen Rechnern bereit.</translation>
    </message>
    <message>
        <source>Without a display (no X11 or Wayland session) Tolvane runs headless. A second start shows the running Tolvane&apos;s panel and exits.</source>
        <translation>Ohne Anzeige (keine X11- oder Wayland-Sitzung) läuft Tolvane ohne Oberfläche. Ein zweiter Start zeigt das Fenster des laufenden Tolvane und beendet sich.</translation>
    </message>
    <message>
        <source>list the phones, browsers and computers paired with this Tolvane, and exit</source>
        <translation>die mit diesem Tolvane gekoppelten Telefone, Browser und Rechner auflisten und beenden</translation>
    </message>
    <message>
        <source>remove that paired device (its name or id): its next request is refused; exit</source>
        <translation>dieses gekoppelte Gerät (Name oder Kennung) entfernen: seine nächste Anfrage wird abgewiesen; beenden</translation>
    </message>
    <message>
        <source>bring forward the terminal, tmux pane or window of the session SESSION-ID (given after it), or of the one that has waited longest for you; print where it is and exit</source>
        <translation>das Terminal, den tmux-Bereich oder das Fenster der Sitzung SESSION-ID (danach angegeben) nach vorn holen, sonst das der Sitzung, die am längsten auf Sie wartet; sagen, wo sie ist, und beenden</translation>
    </message>
    <message>
        <source>print one line of JSON for a status bar (waybar, i3blocks): text, tooltip, class, alt; exit</source>
        <translation>eine Zeile JSON für eine Statusleiste ausgeben (waybar, i3blocks): text, tooltip, class, alt; beenden</translation>
    </message>
    <message>
        <source>with --status: print a new line at each change, until stopped</source>
        <translation>mit --status: bei jeder Änderung eine neue Zeile ausgeben, bis zum Abbruch</translation>
    </message>
    <message>
        <source>tolvane: --follow goes with --status</source>
        <translation>tolvane: --follow gehört zu --status</translation>
    </message>
    <message>
        <source>Usage: tolvane [--headless] [--port N]
       tolvane --install-hooks | --remove-hooks [--port N]
       tolvane --add-computer ADDRESS | --remove-computer NAME
       tolvane --devices | --forget-device NAME
       tolvane --go [SESSION-ID] | --status [--follow]
       tolvane --version | --help
</source>
        <extracomment>Keep the command, the option names and &quot;ADDRESS&quot;, &quot;NAME&quot;, &quot;N&quot;, &quot;SESSION-ID&quot; as they are.</extracomment>
        <translation>Aufruf: tolvane [--headless] [--port N]
        tolvane --install-hooks | --remove-hooks [--port N]
        tolvane --add-computer ADDRESS | --remove-computer NAME
        tolvane --devices | --forget-device NAME
        tolvane --go [SESSION-ID] | --status [--follow]
        tolvane --version | --help
</translation>
    </message>
</context>
<context>
    <name>Commands</name>
    <message>
        <source>Pairing code shown by Tolvane on %1: </source>
        <translation>Von Tolvane auf %1 angezeigter Kopplungscode: </translation>
    </message>
    <message>
        <source>Tolvane is already running; showing its panel.</source>
        <translation>Tolvane läuft bereits; sein Fenster wird angezeigt.</translation>
    </message>
    <message>
        <source>tolvane: another Tolvane owns %1 but does not answer.</source>
        <translation>tolvane: Ein anderes Tolvane belegt %1, antwortet aber nicht.</translation>
    </message>
    <message>
        <source>Tolvane is already running on port %1.</source>
        <translation>Tolvane läuft bereits auf Port %1.</translation>
    </message>
</context>
<context>
    <name>ComputerCommands</name>
    <message>
        <source>Following %1 at %2.</source>
        <extracomment>%1 is the other computer&apos;s name, %2 its address.</extracomment>
        <translation>Tolvane folgt jetzt %1 unter %2.</translation>
    </message>
    <message>
        <source>tolvane: no followed computer is named %1.</source>
        <translation>tolvane: Keiner der Rechner, denen Tolvane folgt, heißt %1.</translation>
    </message>
    <message>
        <source>tolvane: more than one followed computer is named %1; give its address instead.</source>
        <translation>tolvane: Mehrere Rechner, denen Tolvane folgt, heißen %1; geben Sie stattdessen die Adresse an.</translation>
    </message>
    <message>
        <source>No longer following %1.</source>
        <translation>Tolvane folgt %1 nicht mehr.</translation>
    </message>
    <message>
        <source>tolvane: no longer following %1, but its code could not be forgotten: %2</source>
        <translation>tolvane: %1 wird nicht mehr gefolgt, aber sein Code konnte nicht gelöscht werden: %2</translation>
    </message>
</context>
<context>
    <name>ComputerDialogs</name>
    <message>
        <source>Pair with a computer</source>
        <translation>Mit einem Rechner koppeln</translation>
    </message>
    <message>
        <source>Enter the pairing code that Tolvane shows on %1 (%2).</source>
        <extracomment>%1 is the other computer&apos;s name, %2 its address.</extracomment>
        <translation>Geben Sie den Kopplungscode ein, den Tolvane auf %1 (%2) anzeigt.</translation>
    </message>
    <message>
        <source>Pair</source>
        <translation>Koppeln</translation>
    </message>
    <message>
        <source>Add a computer</source>
        <translation>Rechner hinzufügen</translation>
    </message>
    <message>
        <source>For a computer the network does not show: its address and port (a server reached through &quot;ssh -N -L 47900:127.0.0.1:47823 buildbox&quot; is 127.0.0.1:47900), and the pairing code it shows.</source>
        <translation>Für einen Rechner, den das Netzwerk nicht anzeigt: seine Adresse und sein Port (ein Server, der über „ssh -N -L 47900:127.0.0.1:47823 buildbox“ erreicht wird, hat 127.0.0.1:47900) sowie der Kopplungscode, den er anzeigt.</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Pairing code</source>
        <translation>Kopplungscode</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
</context>
<context>
    <name>ComputerFollower</name>
    <message>
        <source>Wrong code, or too many tries — wait a minute and try again.</source>
        <translation>Falscher Code oder zu viele Versuche – warten Sie eine Minute und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>%1 is not among the computers Tolvane follows.</source>
        <translation>%1 gehört nicht zu den Rechnern, denen Tolvane folgt.</translation>
    </message>
    <message>
        <source>The code could not be forgotten: %1</source>
        <translation>Der Code konnte nicht gelöscht werden: %1</translation>
    </message>
    <message>
        <source>It was already answered.</source>
        <translation>Sie wurde bereits beantwortet.</translation>
    </message>
    <message>
        <source>%1 does not let paired devices answer Claude Code.</source>
        <translation>%1 lässt gekoppelte Geräte nicht auf Claude Code antworten.</translation>
    </message>
    <message>
        <source>%1 did not accept this computer; pair with it again.</source>
        <translation>%1 hat diesen Rechner nicht angenommen; koppeln Sie ihn erneut.</translation>
    </message>
    <message>
        <source>%1 did not answer: %2</source>
        <translation>%1 hat nicht geantwortet: %2</translation>
    </message>
    <message>
        <source>%1 did not say where this session runs.</source>
        <extracomment>%1 is the other computer&apos;s name.</extracomment>
        <translation>%1 hat nicht gesagt, wo diese Sitzung läuft.</translation>
    </message>
    <message>
        <source>%1, on %2</source>
        <extracomment>%1 is where the session runs as that computer says it, %2 its name.</extracomment>
        <translation>%1, auf %2</translation>
    </message>
    <message>
        <source>%1, on %2. To reach it: %3</source>
        <extracomment>%1 is where the session runs, %2 the computer&apos;s name, %3 a command to type.</extracomment>
        <translation>%1, auf %2. So erreichen Sie sie: %3</translation>
    </message>
</context>
<context>
    <name>ComputerList</name>
    <message>
        <source>it is not a list of computers</source>
        <translation>sie ist keine Liste von Rechnern</translation>
    </message>
    <message>
        <source>The list of followed computers (%1) cannot be used: %2. Tolvane leaves it as it is.</source>
        <translation>Die Liste der Rechner, denen Tolvane folgt (%1), ist nicht verwendbar: %2. Tolvane lässt sie unverändert.</translation>
    </message>
    <message>
        <source>The list of followed computers could not be saved: %1.</source>
        <translation>Die Liste der Rechner, denen Tolvane folgt, konnte nicht gespeichert werden: %1.</translation>
    </message>
</context>
<context>
    <name>ComputerPairing</name>
    <message>
        <source>Wrong code, or too many tries — wait a minute and try again.</source>
        <translation>Falscher Code oder zu viele Versuche – warten Sie eine Minute und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>“%1” is not an address Tolvane can follow: give a computer&apos;s name or IP address, with its port if that is not 47823.</source>
        <translation>„%1“ ist keine Adresse, der Tolvane folgen kann: Geben Sie den Namen oder die IP-Adresse eines Rechners an, mit Port, falls dieser nicht 47823 ist.</translation>
    </message>
    <message>
        <source>Tolvane could not reach %1: %2.</source>
        <translation>Tolvane konnte %1 nicht erreichen: %2.</translation>
    </message>
    <message>
        <source>The code could not be kept: %1</source>
        <translation>Der Code konnte nicht gespeichert werden: %1</translation>
    </message>
</context>
<context>
    <name>ComputerSection</name>
    <message>
        <source>Pair…</source>
        <translation>Koppeln …</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>No recent sessions</source>
        <translation>Keine aktuellen Sitzungen</translation>
    </message>
    <message>
        <source>Pair with %1</source>
        <translation>Mit %1 koppeln</translation>
    </message>
    <message>
        <source>Stop following %1</source>
        <translation>%1 nicht mehr folgen</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Verbindung wird hergestellt …</translation>
    </message>
    <message>
        <source>Last seen %1</source>
        <extracomment>%1 is the time of the last answer (&quot;2:02 PM&quot;).</extracomment>
        <translation>Zuletzt erreichbar um %1</translation>
    </message>
    <message>
        <source>Not reachable at %1</source>
        <translation>Unter %1 nicht erreichbar</translation>
    </message>
    <message>
        <source>Needs pairing again: enter the code shown on it</source>
        <translation>Muss neu gekoppelt werden: Geben Sie den dort angezeigten Code ein</translation>
    </message>
</context>
<context>
    <name>DesktopNotifications</name>
    <message>
        <source>Open Tolvane</source>
        <translation>Tolvane öffnen</translation>
    </message>
</context>
<context>
    <name>DeviceBook</name>
    <message>
        <source>%1 It was moved aside to %2; the devices paired before must pair again.</source>
        <translation>%1 Sie wurde nach %2 verschoben; die zuvor gekoppelten Geräte müssen sich neu koppeln.</translation>
    </message>
    <message>
        <source>%1 It could not be moved aside (%2), so Tolvane leaves it as it is.</source>
        <translation>%1 Sie konnte nicht verschoben werden (%2), daher lässt Tolvane sie unverändert.</translation>
    </message>
    <message>
        <source>%1 paired devices are the most Tolvane keeps: %2, unused the longest, was removed to make room for %3.</source>
        <translation>Tolvane behält höchstens %1 gekoppelte Geräte: %2, am längsten ungenutzt, wurde entfernt, um Platz für %3 zu machen.</translation>
    </message>
    <message>
        <source>A device needs a name.</source>
        <translation>Ein Gerät braucht einen Namen.</translation>
    </message>
    <message>
        <source>That device is no longer paired.</source>
        <translation>Dieses Gerät ist nicht mehr gekoppelt.</translation>
    </message>
</context>
<context>
    <name>DeviceCommands</name>
    <message>
        <source>No paired devices.</source>
        <translation>Keine gekoppelten Geräte.</translation>
    </message>
    <message>
        <source>computer</source>
        <translation>Rechner</translation>
    </message>
    <message>
        <source>browser</source>
        <translation>Browser</translation>
    </message>
    <message>
        <source>last seen %1 from %2</source>
        <translation>zuletzt aktiv %1 von %2</translation>
    </message>
    <message>
        <source>not seen since pairing</source>
        <translation>seit dem Koppeln nicht aktiv</translation>
    </message>
    <message>
        <source>%1 (%2): %3, %4, paired %5</source>
        <extracomment>%1 the device&apos;s name, %2 its id, %3 &quot;browser&quot; or &quot;computer&quot;, %4 when it was last seen, %5 when it was paired.</extracomment>
        <translation>%1 (%2): %3, %4, gekoppelt %5</translation>
    </message>
    <message>
        <source>tolvane: no paired device is named %1 (see tolvane --devices).</source>
        <translation>tolvane: Kein gekoppeltes Gerät heißt %1 (siehe tolvane --devices).</translation>
    </message>
    <message>
        <source>tolvane: more than one paired device is named %1; give its id instead (see tolvane --devices).</source>
        <translation>tolvane: Mehr als ein gekoppeltes Gerät heißt %1; geben Sie stattdessen seine Kennung an (siehe tolvane --devices).</translation>
    </message>
    <message>
        <source>Removed %1: its next request is refused, and it must pair again.</source>
        <translation>%1 entfernt: Seine nächste Anfrage wird abgewiesen, und es muss sich neu koppeln.</translation>
    </message>
</context>
<context>
    <name>DeviceList</name>
    <message>
        <source>The list of paired devices (%1) cannot be read: %2.</source>
        <translation>Die Liste der gekoppelten Geräte (%1) kann nicht gelesen werden: %2.</translation>
    </message>
    <message>
        <source>The list of paired devices (%1) cannot be read.</source>
        <translation>Die Liste der gekoppelten Geräte (%1) kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>The list of paired devices (%1) is not one.</source>
        <translation>Die Liste der gekoppelten Geräte (%1) ist keine.</translation>
    </message>
    <message>
        <source>The list of paired devices could not be saved: %1.</source>
        <translation>Die Liste der gekoppelten Geräte konnte nicht gespeichert werden: %1.</translation>
    </message>
</context>
<context>
    <name>DeviceSection</name>
    <message>
        <source>Paired devices</source>
        <translation>Gekoppelte Geräte</translation>
    </message>
    <message>
        <source>Remove all devices</source>
        <translation>Alle Geräte entfernen</translation>
    </message>
    <message>
        <source>Each must pair again with the code</source>
        <translation>Jedes muss sich mit dem Code erneut koppeln</translation>
    </message>
    <message>
        <source>A new pairing code keeps these devices paired; remove them here.</source>
        <translation>Ein neuer Kopplungscode trennt diese Geräte nicht; entfernen Sie sie hier.</translation>
    </message>
    <message>
        <source>No phones, browsers or other computers are paired yet.</source>
        <translation>Noch sind keine Telefone, Browser oder anderen Rechner gekoppelt.</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Let paired devices answer Claude Code</source>
        <translation>Gekoppelte Geräte dürfen Claude Code antworten</translation>
    </message>
    <message>
        <source>Off: paired devices only see sessions. On: they can allow or deny Claude Code&apos;s permission prompts.</source>
        <translation>Aus: Gekoppelte Geräte sehen nur die Sitzungen. Ein: Sie können Berechtigungsanfragen von Claude Code erlauben oder ablehnen.</translation>
    </message>
    <message>
        <source>Paired %1</source>
        <comment>time of day</comment>
        <extracomment>%1 is a time of day (&quot;9:30 AM&quot;).</extracomment>
        <translation>Gekoppelt um %1</translation>
    </message>
    <message>
        <source>Paired %1</source>
        <comment>weekday and time</comment>
        <extracomment>%1 is a weekday and time (&quot;Mon 9:30 AM&quot;).</extracomment>
        <translation>Gekoppelt am %1</translation>
    </message>
    <message>
        <source>Paired %1</source>
        <comment>how long ago</comment>
        <extracomment>%1 says how long ago (&quot;3 weeks ago&quot;, &quot;last month&quot;).</extracomment>
        <translation>Gekoppelt %1</translation>
    </message>
    <message>
        <source>Last seen %1</source>
        <comment>time of day</comment>
        <extracomment>%1 is a time of day (&quot;2:05 PM&quot;).</extracomment>
        <translation>Zuletzt aktiv um %1</translation>
    </message>
    <message>
        <source>Last seen %1</source>
        <comment>weekday and time</comment>
        <extracomment>%1 is a weekday and time (&quot;Sun 9:40 PM&quot;).</extracomment>
        <translation>Zuletzt aktiv am %1</translation>
    </message>
    <message>
        <source>Last seen %1</source>
        <comment>how long ago</comment>
        <extracomment>%1 says how long ago (&quot;3 weeks ago&quot;, &quot;last month&quot;).</extracomment>
        <translation>Zuletzt aktiv %1</translation>
    </message>
    <message>
        <source>Last seen %1 from %2</source>
        <comment>time of day</comment>
        <extracomment>%1 is a time of day (&quot;2:05 PM&quot;), %2 a network address.</extracomment>
        <translation>Zuletzt aktiv um %1 · %2</translation>
    </message>
    <message>
        <source>Last seen %1 from %2</source>
        <comment>weekday and time</comment>
        <extracomment>%1 is a weekday and time (&quot;Sun 9:40 PM&quot;), %2 a network address.</extracomment>
        <translation>Zuletzt aktiv am %1 · %2</translation>
    </message>
    <message>
        <source>Last seen %1 from %2</source>
        <comment>how long ago</comment>
        <extracomment>%1 says how long ago (&quot;3 weeks ago&quot;, &quot;last month&quot;), %2 is a network address.</extracomment>
        <translation>Zuletzt aktiv %1 · %2</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <extracomment>%1 is the device&apos;s name.</extracomment>
        <translation>%1 entfernen</translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <comment>devices</comment>
        <extracomment>Below the rows of paired devices: how many more are paired than are listed.</extracomment>
        <translation>
            <numerusform>und %n weiteres Gerät</numerusform>
            <numerusform>und %n weitere Geräte</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FetchError</name>
    <message>
        <source>Usage request failed (HTTP %1).</source>
        <translation>Die Nutzungsabfrage ist fehlgeschlagen (HTTP %1).</translation>
    </message>
    <message>
        <source>No Claude Code sign-in found in ~/.claude/.credentials.json.</source>
        <translation>Keine Claude-Code-Anmeldung in ~/.claude/.credentials.json gefunden.</translation>
    </message>
    <message>
        <source>Claude sign-in expired on this computer.</source>
        <translation>Die Claude-Anmeldung auf diesem Rechner ist abgelaufen.</translation>
    </message>
    <message>
        <source>Unexpected usage response.</source>
        <translation>Unerwartete Antwort auf die Nutzungsabfrage.</translation>
    </message>
</context>
<context>
    <name>FileLock</name>
    <message>
        <source>cannot lock %1: %2</source>
        <translation>%1 kann nicht gesperrt werden: %2</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>another Tolvane is still changing it (%1 stays locked); try again in a moment</source>
        <translation>ein anderes Tolvane ändert sie noch (%1 bleibt gesperrt); versuchen Sie es gleich noch einmal</translation>
    </message>
</context>
<context>
    <name>HeadlessRunner</name>
    <message>
        <source>Tolvane %1 running without a desktop on %2.</source>
        <extracomment>%1 is the version, %2 the computer&apos;s name.</extracomment>
        <translation>Tolvane %1 läuft ohne Desktop auf %2.</translation>
    </message>
    <message>
        <source>Pairing code: %1</source>
        <translation>Kopplungscode: %1</translation>
    </message>
    <message>
        <source>%1; last update failed: %2</source>
        <translation>%1; letzte Aktualisierung fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>no usage windows</source>
        <translation>keine Nutzungszeiträume</translation>
    </message>
    <message>
        <source>Usage: %1</source>
        <translation>Nutzung: %1</translation>
    </message>
    <message>
        <source>Server: %1</source>
        <translation>Server: %1</translation>
    </message>
    <message>
        <source>Sign-in: %1. %2</source>
        <translation>Anmeldung: %1. %2</translation>
    </message>
    <message>
        <source>Page for phones and laptops: %1 (or %2)</source>
        <extracomment>%1 is the page&apos;s address on the local network, %2 the same by the computer&apos;s .local name.</extracomment>
        <translation>Seite für Smartphones und Laptops: %1 (oder %2)</translation>
    </message>
    <message>
        <source>Scan this with a phone to open the page already paired:</source>
        <translation>Mit dem Smartphone scannen, um die Seite bereits gekoppelt zu öffnen:</translation>
    </message>
    <message>
        <source>resets %1</source>
        <translation>wird am %1 zurückgesetzt</translation>
    </message>
    <message>
        <source>Needs you on %1: %2 — %3</source>
        <extracomment>%1 is the other computer&apos;s name, %2 the session&apos;s title, %3 what it asks.</extracomment>
        <translation>Auf %1 wartet eine Sitzung auf Sie: %2 — %3</translation>
    </message>
    <message>
        <source>waiting for you</source>
        <translation>wartet auf Sie</translation>
    </message>
    <message>
        <source>Found %1 on the network at %2; to follow it: tolvane --add-computer %2</source>
        <extracomment>%1 is the name the other computer announces, %2 its address.</extracomment>
        <translation>%1 im Netzwerk gefunden unter %2; um ihm zu folgen: tolvane --add-computer %2</translation>
    </message>
    <message>
        <source>Another start asked for the panel; this Tolvane runs without a desktop.</source>
        <translation>Ein weiterer Start hat das Fenster angefordert; dieses Tolvane läuft ohne Desktop.</translation>
    </message>
    <message numerus="yes">
        <source>Needs you on %1: %n more session(s)</source>
        <extracomment>%1 is the other computer&apos;s name.</extracomment>
        <translation>
            <numerusform>Auf %1 wartet %n weitere Sitzung auf Sie</numerusform>
            <numerusform>Auf %1 warten %n weitere Sitzungen auf Sie</numerusform>
        </translation>
    </message>
    <message>
        <source>Usage of %1: %2</source>
        <extracomment>%1 is a Claude account&apos;s label, %2 its usage windows as in &quot;Usage: %1&quot;.</extracomment>
        <translation>Nutzung von %1: %2</translation>
    </message>
</context>
<context>
    <name>HelperServer</name>
    <message>
        <source>port %1 is already in use by another program</source>
        <translation>Port %1 wird bereits von einem anderen Programm verwendet</translation>
    </message>
    <message>
        <source>not allowed to listen on port %1</source>
        <translation>keine Berechtigung, auf Port %1 zu lauschen</translation>
    </message>
    <message>
        <source>cannot accept connections: too many open files or out of memory</source>
        <translation>Verbindungen können nicht angenommen werden: zu viele offene Dateien oder kein freier Speicher</translation>
    </message>
    <message>
        <source>cannot accept connections: %1</source>
        <translation>Verbindungen können nicht angenommen werden: %1</translation>
    </message>
    <message>
        <source>Server failed: %1</source>
        <translation>Serverfehler: %1</translation>
    </message>
    <message>
        <source>Waiting: %1</source>
        <translation>Wartet: %1</translation>
    </message>
    <message>
        <source>Listening on port %1</source>
        <translation>Lauscht auf Port %1</translation>
    </message>
    <message>
        <source>Waiting: %1; trying again in %2 s</source>
        <extracomment>%1 says why, e.g. &quot;port 47823 is already in use by another program&quot;; %2 is a number of seconds.</extracomment>
        <translation>Wartet: %1; neuer Versuch in %2 s</translation>
    </message>
</context>
<context>
    <name>HookCommands</name>
    <message>
        <source>Installed the Tolvane status hooks in %1.</source>
        <translation>Die Status-Hooks von Tolvane wurden in %1 installiert.</translation>
    </message>
    <message>
        <source>Removed the Tolvane status hooks from %1.</source>
        <translation>Die Status-Hooks von Tolvane wurden aus %1 entfernt.</translation>
    </message>
    <message>
        <source>There are no Tolvane status hooks in %1, so nothing needed removing.</source>
        <translation>In %1 sind keine Status-Hooks von Tolvane eingetragen, es gab also nichts zu entfernen.</translation>
    </message>
</context>
<context>
    <name>HookInstaller</name>
    <message>
        <source>%1, so Tolvane left it unchanged.</source>
        <extracomment>%1 says what is wrong with the settings file.</extracomment>
        <translation>%1, daher hat Tolvane nichts daran geändert.</translation>
    </message>
    <message>
        <source>line %1, column %2</source>
        <translation>Zeile %1, Spalte %2</translation>
    </message>
    <message>
        <source>a list</source>
        <translation>eine Liste</translation>
    </message>
    <message>
        <source>a string</source>
        <translation>eine Zeichenkette</translation>
    </message>
    <message>
        <source>a number</source>
        <translation>eine Zahl</translation>
    </message>
    <message>
        <source>true or false</source>
        <translation>true oder false</translation>
    </message>
    <message>
        <source>null</source>
        <translation>null</translation>
    </message>
    <message>
        <source>Couldn&apos;t install the hooks</source>
        <translation>Die Hooks konnten nicht installiert werden</translation>
    </message>
    <message>
        <source>Couldn&apos;t remove the hooks</source>
        <translation>Die Hooks konnten nicht entfernt werden</translation>
    </message>
    <message>
        <source>%1 has a &quot;hooks&quot; setting that is not a JSON object</source>
        <translation>%1 hat eine Einstellung „hooks“, die kein JSON-Objekt ist</translation>
    </message>
    <message>
        <source>%1 has a &quot;%2&quot; hook setting that is not a list</source>
        <translation>%1 hat eine Hook-Einstellung „%2“, die keine Liste ist</translation>
    </message>
    <message>
        <source>Cannot read %1 (too many levels of symbolic links)</source>
        <translation>%1 kann nicht gelesen werden (zu viele Ebenen symbolischer Verknüpfungen)</translation>
    </message>
    <message>
        <source>%1 is a folder, not a file</source>
        <translation>%1 ist ein Ordner, keine Datei</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 ist keine reguläre Datei</translation>
    </message>
    <message>
        <source>Cannot read %1 (%2)</source>
        <translation>%1 kann nicht gelesen werden (%2)</translation>
    </message>
    <message>
        <source>%1 does not hold a JSON object (it holds %2)</source>
        <translation>%1 enthält kein JSON-Objekt (sondern %2)</translation>
    </message>
    <message>
        <source>%1 is not valid JSON (%2 at %3)</source>
        <extracomment>%2 is the parser&apos;s reason, %3 where it stopped: &quot;line 3, column 5&quot;.</extracomment>
        <translation>%1 ist kein gültiges JSON (%2 bei %3)</translation>
    </message>
    <message>
        <source>Cannot write %1: the folder %2 does not exist.</source>
        <translation>%1 kann nicht geschrieben werden: Der Ordner %2 existiert nicht.</translation>
    </message>
    <message>
        <source>%1 was left unchanged.</source>
        <translation>%1 wurde nicht verändert.</translation>
    </message>
    <message>
        <source>%1: the backup %2 could not be written (%3). %4</source>
        <extracomment>%1 is &quot;Couldn&apos;t install the hooks&quot; or &quot;Couldn&apos;t remove the hooks&quot;, %3 the reason, %4 &quot;settings.json was left unchanged.&quot;</extracomment>
        <translation>%1: Die Sicherungskopie %2 konnte nicht geschrieben werden (%3). %4</translation>
    </message>
    <message>
        <source>%1: %2. %3</source>
        <translation>%1: %2. %3</translation>
    </message>
</context>
<context>
    <name>HttpClient</name>
    <message>
        <source>connection refused</source>
        <translation>Verbindung abgelehnt</translation>
    </message>
    <message>
        <source>no such computer on the network</source>
        <translation>kein solcher Rechner im Netzwerk</translation>
    </message>
    <message>
        <source>no answer</source>
        <translation>keine Antwort</translation>
    </message>
    <message>
        <source>its answer is not one Tolvane understands</source>
        <translation>Tolvane versteht seine Antwort nicht</translation>
    </message>
    <message>
        <source>it closed the connection without an answer</source>
        <translation>die Verbindung wurde ohne Antwort geschlossen</translation>
    </message>
    <message>
        <source>its answer is larger than %L1 bytes</source>
        <translation>die Antwort ist größer als %L1 Byte</translation>
    </message>
    <message>
        <source>no answer within %1 s</source>
        <translation>keine Antwort innerhalb von %1 s</translation>
    </message>
</context>
<context>
    <name>KWinScript</name>
    <message>
        <source>KDE&apos;s window manager does not answer.</source>
        <translation>Die Fensterverwaltung von KDE antwortet nicht.</translation>
    </message>
    <message>
        <source>KDE&apos;s window manager did not run the script that raises the window.</source>
        <translation>Die Fensterverwaltung von KDE hat das Skript, das das Fenster in den Vordergrund holt, nicht ausgeführt.</translation>
    </message>
    <message>
        <source>The script that raises the window could not be written.</source>
        <translation>Das Skript, das das Fenster in den Vordergrund holt, konnte nicht geschrieben werden.</translation>
    </message>
</context>
<context>
    <name>LoginItem</name>
    <message>
        <source>Could not write %1: %2 is a file, not a folder.</source>
        <translation>%1 konnte nicht geschrieben werden: %2 ist eine Datei, kein Ordner.</translation>
    </message>
    <message>
        <source>Could not write %1: the folder %2 could not be created.</source>
        <translation>%1 konnte nicht geschrieben werden: Der Ordner %2 konnte nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Could not write %1: %2.</source>
        <translation>%1 konnte nicht geschrieben werden: %2.</translation>
    </message>
    <message>
        <source>Could not remove %1: %2.</source>
        <translation>%1 konnte nicht entfernt werden: %2.</translation>
    </message>
</context>
<context>
    <name>MenuView</name>
    <message>
        <source>Loading usage…</source>
        <translation>Nutzung wird geladen …</translation>
    </message>
    <message>
        <source>Renew Now</source>
        <translation>Jetzt erneuern</translation>
    </message>
    <message>
        <source>Sessions</source>
        <translation>Sitzungen</translation>
    </message>
    <message>
        <source>No recent sessions</source>
        <translation>Keine aktuellen Sitzungen</translation>
    </message>
    <message>
        <source>Enter this in Tolvane on your iPad.</source>
        <translation>Geben Sie ihn in Tolvane auf Ihrem iPad ein.</translation>
    </message>
    <message>
        <source>New pairing code</source>
        <translation>Neuer Kopplungscode</translation>
    </message>
    <message>
        <source>Open at login</source>
        <translation>Bei der Anmeldung öffnen</translation>
    </message>
    <message>
        <source>Notify when a session needs me</source>
        <translation>Bei Rückfragen benachrichtigen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Quit Tolvane</source>
        <translation>Tolvane beenden</translation>
    </message>
    <message>
        <source>Status hooks installed</source>
        <translation>Status-Hooks installiert</translation>
    </message>
    <message>
        <source>Status hooks not installed</source>
        <translation>Status-Hooks nicht installiert</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Remove status hooks</source>
        <translation>Status-Hooks entfernen</translation>
    </message>
    <message>
        <source>Install status hooks</source>
        <translation>Status-Hooks installieren</translation>
    </message>
    <message>
        <source>QR code that opens the page on a phone, already paired</source>
        <translation>QR-Code, der die Seite auf dem Smartphone bereits gekoppelt öffnet</translation>
    </message>
    <message>
        <source>On a phone or laptop</source>
        <translation>Auf Smartphone oder Laptop</translation>
    </message>
    <message>
        <source>Scan the code, or open this address on the same network:</source>
        <translation>Code scannen oder diese Adresse im selben Netzwerk öffnen:</translation>
    </message>
    <message>
        <source>Open in browser</source>
        <translation>Im Browser öffnen</translation>
    </message>
    <message>
        <source>Open the page in a browser</source>
        <translation>Die Seite im Browser öffnen</translation>
    </message>
    <message>
        <source>Warn before usage runs out</source>
        <translation>Warnen, bevor die Nutzung ausgeht</translation>
    </message>
    <message>
        <source>Also on this network</source>
        <translation>Ebenfalls in diesem Netzwerk</translation>
    </message>
    <message>
        <source>Add a computer…</source>
        <translation>Rechner hinzufügen …</translation>
    </message>
    <message>
        <source>Add a computer by its address</source>
        <translation>Einen Rechner über seine Adresse hinzufügen</translation>
    </message>
    <message>
        <source>Pair…</source>
        <translation>Koppeln …</translation>
    </message>
    <message>
        <source>Pair with %1</source>
        <translation>Mit %1 koppeln</translation>
    </message>
    <message>
        <source>Phones, browsers and your other computers pair with it too.</source>
        <translation>Auch Telefone, Browser und Ihre anderen Rechner koppeln sich damit.</translation>
    </message>
    <message>
        <source>Pairing code</source>
        <translation>Kopplungscode</translation>
    </message>
    <message>
        <source>New pairing code (the iPad pairs again; paired devices stay)</source>
        <translation>Neuer Kopplungscode (das iPad koppelt sich neu; gekoppelte Geräte bleiben)</translation>
    </message>
    <message>
        <source>The iPad pairs again; paired devices stay</source>
        <translation>Das iPad koppelt sich neu; gekoppelte Geräte bleiben</translation>
    </message>
    <message>
        <source>Hooks in ~/.claude/settings.json tell Tolvane when a session is waiting on you. A backup is saved first.</source>
        <translation>Hooks in ~/.claude/settings.json melden Tolvane, wenn eine Sitzung auf Sie wartet. Vorher wird eine Sicherungskopie angelegt.</translation>
    </message>
    <message>
        <source>Hooks in the settings.json of each Claude account tell Tolvane when a session is waiting on you. A backup is saved first.</source>
        <translation>Hooks in der settings.json jedes Claude-Kontos melden Tolvane, wenn eine Sitzung auf Sie wartet. Vorher wird eine Sicherungskopie angelegt.</translation>
    </message>
    <message>
        <source>Reading the sessions…</source>
        <translation>Sitzungen werden gelesen …</translation>
    </message>
</context>
<context>
    <name>PlaceFinder</name>
    <message>
        <source>The session&apos;s process (%1) has ended.</source>
        <translation>Der Prozess der Sitzung (%1) ist beendet.</translation>
    </message>
    <message>
        <source>The session&apos;s process (%1) has ended; its number now belongs to another program.</source>
        <translation>Der Prozess der Sitzung (%1) ist beendet; seine Nummer gehört jetzt einem anderen Programm.</translation>
    </message>
    <message>
        <source>Process %1 belongs to another user; Tolvane does not look into it.</source>
        <translation>Prozess %1 gehört einem anderen Benutzer; Tolvane sieht nicht hinein.</translation>
    </message>
</context>
<context>
    <name>RemoteComputer</name>
    <message>
        <source>it answered HTTP %1</source>
        <translation>die Antwort lautete HTTP %1</translation>
    </message>
    <message>
        <source>its answer is not a Tolvane snapshot</source>
        <translation>die Antwort ist keine Momentaufnahme von Tolvane</translation>
    </message>
    <message>
        <source>not an address Tolvane can follow</source>
        <translation>keine Adresse, der Tolvane folgen kann</translation>
    </message>
    <message>
        <source>it does not answer to that name; follow it by its address or its .local name</source>
        <translation>er antwortet nicht auf diesen Namen; folgen Sie ihm über seine Adresse oder seinen .local-Namen</translation>
    </message>
    <message>
        <source>its answer is not one Tolvane understands</source>
        <translation>Tolvane versteht seine Antwort nicht</translation>
    </message>
</context>
<context>
    <name>SecretStore</name>
    <message>
        <source>Cannot keep the secret in %1: %2</source>
        <translation>Das Geheimnis kann nicht in %1 gespeichert werden: %2</translation>
    </message>
    <message>
        <source>Cannot remove the secret from %1: %2</source>
        <translation>Das Geheimnis kann nicht aus %1 entfernt werden: %2</translation>
    </message>
    <message>
        <source>A secret needs a name.</source>
        <translation>Ein Geheimnis braucht einen Namen.</translation>
    </message>
</context>
<context>
    <name>SessionCommands</name>
    <message>
        <source>Tolvane is not running, so it cannot go to a session.</source>
        <translation>Tolvane läuft nicht und kann daher keine Sitzung nach vorn holen.</translation>
    </message>
    <message>
        <source>Tolvane did not answer: %1</source>
        <translation>Tolvane hat nicht geantwortet: %1</translation>
    </message>
</context>
<context>
    <name>SessionGoer</name>
    <message>
        <source>the window it runs in</source>
        <translation>dem Fenster, in dem sie läuft</translation>
    </message>
    <message>
        <source>Went to %1</source>
        <translation>Zu %1 gewechselt</translation>
    </message>
    <message>
        <source>Went to %1 — %2</source>
        <translation>Zu %1 gewechselt — %2</translation>
    </message>
</context>
<context>
    <name>SessionPlace</name>
    <message>
        <source>a terminal window</source>
        <translation>einem Terminalfenster</translation>
    </message>
    <message>
        <source>tmux %1 in %2</source>
        <translation>tmux %1 in %2</translation>
    </message>
    <message>
        <source>tmux %1 over SSH from %2</source>
        <translation>tmux %1 über SSH von %2</translation>
    </message>
    <message>
        <source>tmux %1</source>
        <translation>tmux %1</translation>
    </message>
    <message>
        <source>an SSH login from %1</source>
        <translation>einer SSH-Anmeldung von %1</translation>
    </message>
    <message>
        <source>Without a terminal</source>
        <translation>Ohne Terminal</translation>
    </message>
    <message>
        <source>Without a terminal — %1</source>
        <translation>Ohne Terminal — %1</translation>
    </message>
    <message>
        <source>In %1</source>
        <translation>In %1</translation>
    </message>
    <message>
        <source>In %1 — %2</source>
        <translation>In %1 — %2</translation>
    </message>
</context>
<context>
    <name>SessionRow</name>
    <message>
        <source>Needs you</source>
        <translation>Wartet auf Sie</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>Läuft</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Ablehnen</translation>
    </message>
    <message>
        <source>Allow %1</source>
        <translation>%1 erlauben</translation>
    </message>
    <message>
        <source>Deny %1</source>
        <translation>%1 ablehnen</translation>
    </message>
    <message>
        <source>To answer from here, turn on “Let paired devices answer Claude Code” on that computer</source>
        <translation>Um von hier aus zu antworten, schalten Sie auf jenem Rechner „Gekoppelte Geräte dürfen Claude Code antworten“ ein</translation>
    </message>
    <message>
        <source>Show all</source>
        <translation>Alles anzeigen</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>Show less</source>
        <translation>Weniger anzeigen</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <extracomment>%1 is the folder a session works in, %2 the Claude account it runs under.</extracomment>
        <translation>%1 · %2</translation>
    </message>
</context>
<context>
    <name>Sessions</name>
    <message>
        <source>Claude has a question for you</source>
        <translation>Claude hat eine Frage an Sie</translation>
    </message>
    <message>
        <source>Working…</source>
        <translation>Arbeitet…</translation>
    </message>
    <message>
        <source>Using %1</source>
        <translation>Verwendet %1</translation>
    </message>
    <message>
        <source>Waiting for you</source>
        <translation>Wartet auf Sie</translation>
    </message>
    <message>
        <source>Scratch</source>
        <translation>Entwurf</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>Sitzung</translation>
    </message>
</context>
<context>
    <name>SignInKeeper</name>
    <message>
        <source>Claude Code isn&apos;t installed where Tolvane can find it.</source>
        <translation>Claude Code ist nicht dort installiert, wo Tolvane es finden kann.</translation>
    </message>
    <message>
        <source>Claude Code couldn&apos;t renew its sign-in. Run `claude` in a terminal and sign in again.</source>
        <translation>Claude Code konnte seine Anmeldung nicht erneuern. Führen Sie `claude` in einem Terminal aus und melden Sie sich erneut an.</translation>
    </message>
</context>
<context>
    <name>SignInWarning</name>
    <message>
        <source>Usage isn&apos;t updating</source>
        <translation>Nutzung wird nicht aktualisiert</translation>
    </message>
    <message>
        <source>%1 Tolvane keeps trying to renew it.</source>
        <extracomment>%1 is the problem, a sentence that says what went wrong with the sign-in.</extracomment>
        <translation>%1 Tolvane versucht weiterhin, die Anmeldung zu erneuern.</translation>
    </message>
    <message>
        <source>Claude sign-in ends %1</source>
        <extracomment>%1 says when in words: &quot;tomorrow&quot;, &quot;in 2 days&quot;, &quot;3 hours ago&quot;.</extracomment>
        <translation>Claude-Anmeldung endet %1</translation>
    </message>
    <message>
        <source>Run claude in a terminal on this computer and use /login to stay signed in.</source>
        <translation>Führen Sie claude in einem Terminal auf diesem Rechner aus und verwenden Sie /login, um angemeldet zu bleiben.</translation>
    </message>
</context>
<context>
    <name>StatusLine</name>
    <message>
        <source>%1 — on %2</source>
        <extracomment>%1 is a session&apos;s title, %2 the other computer&apos;s name.</extracomment>
        <translation>%1 — auf %2</translation>
    </message>
    <message>
        <source>Needs you: %1 — %2</source>
        <extracomment>%1 is a session&apos;s title, %2 the question it waits on.</extracomment>
        <translation>Wartet auf Sie: %1 — %2</translation>
    </message>
    <message>
        <source>Needs you: %1</source>
        <translation>Wartet auf Sie: %1</translation>
    </message>
    <message>
        <source>Running: %1</source>
        <translation>Läuft: %1</translation>
    </message>
    <message>
        <source>No session is running or waiting for you</source>
        <translation>Keine Sitzung läuft oder wartet auf Sie</translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>und %n weitere</numerusform>
            <numerusform>und %n weitere</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n need(s) you</source>
        <translation>
            <numerusform>%n wartet auf Sie</numerusform>
            <numerusform>%n warten auf Sie</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n running</source>
        <translation>
            <numerusform>%n läuft</numerusform>
            <numerusform>%n laufen</numerusform>
        </translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Nichts zu tun</translation>
    </message>
    <message>
        <source>Tolvane is not running</source>
        <translation>Tolvane läuft nicht</translation>
    </message>
</context>
<context>
    <name>Store</name>
    <message>
        <source>Starting…</source>
        <translation>Wird gestartet …</translation>
    </message>
    <message>
        <source>the pairing code will change at the next start.</source>
        <translation>der Kopplungscode ändert sich beim nächsten Start.</translation>
    </message>
    <message>
        <source>the latest usage report will not be kept.</source>
        <translation>der letzte Nutzungsbericht wird nicht aufbewahrt.</translation>
    </message>
    <message>
        <source>this change will be lost at the next start.</source>
        <translation>diese Änderung geht beim nächsten Start verloren.</translation>
    </message>
    <message>
        <source>Preferences can&apos;t be saved (%1); %2</source>
        <translation>Die Einstellungen können nicht gespeichert werden (%1); %2</translation>
    </message>
    <message>
        <source>No session is waiting for you.</source>
        <translation>Keine Sitzung wartet auf Sie.</translation>
    </message>
    <message>
        <source>There is no session %1 on this computer.</source>
        <translation>Auf diesem Rechner gibt es keine Sitzung %1.</translation>
    </message>
    <message>
        <source>In the Claude desktop app — %1</source>
        <extracomment>%1 is the session&apos;s project.</extracomment>
        <translation>In der Claude-Desktop-App — %1</translation>
    </message>
    <message>
        <source>%1 is not running on this computer any more.</source>
        <extracomment>%1 is the session&apos;s title.</extracomment>
        <translation>%1 läuft auf diesem Rechner nicht mehr.</translation>
    </message>
</context>
<context>
    <name>TrayApp</name>
    <message>
        <source>Waiting for you</source>
        <translation>Wartet auf Sie</translation>
    </message>
    <message>
        <source>%1 at %2</source>
        <translation>%1 bei %2</translation>
    </message>
    <message>
        <source>%1 — on %2</source>
        <extracomment>%1 is the session&apos;s title, %2 the other computer&apos;s name.</extracomment>
        <translation>%1 — auf %2</translation>
    </message>
    <message>
        <source>That is not an address: give HOST:PORT, such as 192.168.1.7:47823.</source>
        <translation>Das ist keine Adresse: Geben Sie HOST:PORT an, etwa 192.168.1.7:47823.</translation>
    </message>
    <message>
        <source>More sessions need you on %1</source>
        <extracomment>%1 is the other computer&apos;s name.</extracomment>
        <translation>Weitere Sitzungen warten auf %1 auf Sie</translation>
    </message>
    <message numerus="yes">
        <source>%n more session(s) waiting for you</source>
        <translation>
            <numerusform>%n weitere Sitzung wartet auf Sie</numerusform>
            <numerusform>%n weitere Sitzungen warten auf Sie</numerusform>
        </translation>
    </message>
    <message>
        <source>It was already answered.</source>
        <translation>Sie wurde bereits beantwortet.</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Ablehnen</translation>
    </message>
    <message>
        <source>Allowed from %1: %2</source>
        <extracomment>%1 is the device that answered (a phone, another computer), %2 the tool and what it would do, as &quot;Bash npm test&quot;.</extracomment>
        <translation>Erlaubt auf %1: %2</translation>
    </message>
    <message>
        <source>Denied from %1: %2</source>
        <extracomment>%1 is the device that answered (a phone, another computer), %2 the tool and what it would do, as &quot;Bash npm test&quot;.</extracomment>
        <translation>Abgelehnt auf %1: %2</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Add a Claude account</source>
        <translation>Claude-Konto hinzufügen</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
</context>
<context>
    <name>TrayLabel</name>
    <message numerus="yes">
        <source>Tolvane: the Claude sign-in needs attention (%n session(s) need you)</source>
        <translation>
            <numerusform>Tolvane: Die Claude-Anmeldung erfordert Ihre Aufmerksamkeit (%n Sitzung wartet auf Sie)</numerusform>
            <numerusform>Tolvane: Die Claude-Anmeldung erfordert Ihre Aufmerksamkeit (%n Sitzungen warten auf Sie)</numerusform>
        </translation>
    </message>
    <message>
        <source>Tolvane: the Claude sign-in needs attention</source>
        <translation>Tolvane: Die Claude-Anmeldung erfordert Ihre Aufmerksamkeit</translation>
    </message>
    <message numerus="yes">
        <source>Tolvane: %n session(s) need you</source>
        <translation>
            <numerusform>Tolvane: %n Sitzung wartet auf Sie</numerusform>
            <numerusform>Tolvane: %n Sitzungen warten auf Sie</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Tolvane: %n session(s) running</source>
        <translation>
            <numerusform>Tolvane: %n Sitzung läuft</numerusform>
            <numerusform>Tolvane: %n Sitzungen laufen</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>UsageChart</name>
    <message>
        <source>Usage chart</source>
        <translation>Nutzungsdiagramm</translation>
    </message>
</context>
<context>
    <name>UsagePace</name>
    <message>
        <source>On pace</source>
        <translation>Im Plan</translation>
    </message>
    <message>
        <source>%1 % ahead of pace</source>
        <extracomment>%1 is a whole number of percentage points.</extracomment>
        <translation>%1 % über dem Plan</translation>
    </message>
    <message>
        <source>%1 % behind pace</source>
        <extracomment>%1 is a whole number of percentage points.</extracomment>
        <translation>%1 % unter dem Plan</translation>
    </message>
    <message>
        <source>At this pace: 100 % after the reset</source>
        <translation>In diesem Tempo: 100 % nach dem Reset</translation>
    </message>
    <message>
        <source>At this pace: 100 % by %1</source>
        <extracomment>%1 is the weekday and time of day.</extracomment>
        <translation>In diesem Tempo: 100 % bis %1</translation>
    </message>
    <message>
        <source>At this pace the current session reaches its limit at %1</source>
        <extracomment>%1 is a time of day, with the weekday when it is not today.</extracomment>
        <translation>In diesem Tempo erreicht die aktuelle Sitzung ihr Limit um %1</translation>
    </message>
    <message>
        <source>At this pace the weekly limit for all models is reached at %1</source>
        <translation>In diesem Tempo ist das Wochenlimit für alle Modelle um %1 erreicht</translation>
    </message>
    <message>
        <source>At this pace %1 reaches its limit at %2</source>
        <extracomment>%1 is the window&apos;s name (&quot;Weekly · Opus&quot;), %2 a time of day, with the weekday.</extracomment>
        <translation>In diesem Tempo erreicht %1 das Limit um %2</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <extracomment>%1 is the window&apos;s name, %2 its percent (&quot;41 %&quot;).</extracomment>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>UsageReply</name>
    <message>
        <source>Current session</source>
        <translation>Aktuelle Sitzung</translation>
    </message>
    <message>
        <source>Weekly · all models</source>
        <translation>Wöchentlich · alle Modelle</translation>
    </message>
    <message>
        <source>Weekly · Opus</source>
        <translation>Wöchentlich · Opus</translation>
    </message>
    <message>
        <source>Weekly · Sonnet</source>
        <translation>Wöchentlich · Sonnet</translation>
    </message>
    <message>
        <source>Weekly · %1</source>
        <extracomment>A weekly limit for one model; %1 is the model&apos;s name as the Claude service gives it (&quot;Opus&quot;).</extracomment>
        <translation>Wöchentlich · %1</translation>
    </message>
</context>
<context>
    <name>WebPage</name>
    <message>
        <source>Your Claude Code sessions and usage, as Tolvane sees them on your computer.</source>
        <translation>Ihre Claude-Code-Sitzungen und Ihre Nutzung, wie Tolvane sie auf Ihrem Rechner sieht.</translation>
    </message>
    <message>
        <source>Pair this browser</source>
        <translation>Diesen Browser koppeln</translation>
    </message>
    <message>
        <source>Enter the six-digit pairing code that Tolvane shows on %1: in its panel, under “%2”, or in the output of %3.</source>
        <translation>Geben Sie den sechsstelligen Kopplungscode ein, den Tolvane auf %1 anzeigt: in seinem Fenster unter „%2“ oder in der Ausgabe von %3.</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Wird geprüft …</translation>
    </message>
    <message>
        <source>The pairing code is six digits, like 482913.</source>
        <translation>Der Kopplungscode hat sechs Ziffern, etwa 482913.</translation>
    </message>
    <message>
        <source>The code in the link isn&apos;t six digits. %1</source>
        <translation>Der Code im Link hat nicht sechs Ziffern. %1</translation>
    </message>
    <message>
        <source>This browser was removed from Tolvane&apos;s paired devices. Enter the pairing code to pair it again.</source>
        <translation>Dieser Browser wurde aus den gekoppelten Geräten von Tolvane entfernt. Geben Sie den Kopplungscode ein, um ihn erneut zu koppeln.</translation>
    </message>
    <message>
        <source>Forget this browser</source>
        <translation>Diesen Browser vergessen</translation>
    </message>
    <message>
        <source>%1 on %2</source>
        <translation>%1 auf %2</translation>
    </message>
    <message>
        <source>Paired as %1</source>
        <translation>Gekoppelt als %1</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Name of this browser</source>
        <translation>Name dieses Browsers</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Enter a name for this browser.</source>
        <translation>Geben Sie einen Namen für diesen Browser ein.</translation>
    </message>
    <message>
        <source>Couldn&apos;t rename this browser. Try again.</source>
        <translation>Der Browser konnte nicht umbenannt werden. Versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Can&apos;t reach Tolvane at %1 — trying again</source>
        <translation>Tolvane unter %1 ist nicht erreichbar – neuer Versuch folgt</translation>
    </message>
    <message>
        <source>Can&apos;t reach %1 — last update %2</source>
        <translation>%1 ist nicht erreichbar – letzte Aktualisierung um %2</translation>
    </message>
    <message>
        <source>Connected to %1 again.</source>
        <translation>Wieder mit %1 verbunden.</translation>
    </message>
    <message>
        <source>Updated %1</source>
        <translation>Aktualisiert um %1</translation>
    </message>
    <message>
        <source>Usage</source>
        <translation>Nutzung</translation>
    </message>
    <message>
        <source>just now</source>
        <translation>gerade eben</translation>
    </message>
    <message numerus="yes">
        <source>for %n min</source>
        <translation>
            <numerusform>seit %n Min.</numerusform>
            <numerusform>seit %n Min.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>for %n hr</source>
        <translation>
            <numerusform>seit %n Std.</numerusform>
            <numerusform>seit %n Std.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>for %n day(s)</source>
        <translation>
            <numerusform>seit %n Tag</numerusform>
            <numerusform>seit %n Tagen</numerusform>
        </translation>
    </message>
    <message>
        <source>Show all</source>
        <translation>Alles anzeigen</translation>
    </message>
    <message>
        <source>Show less</source>
        <translation>Weniger anzeigen</translation>
    </message>
    <message>
        <source>A session needs you: %1</source>
        <translation>Eine Sitzung wartet auf Sie: %1</translation>
    </message>
    <message>
        <source>A session is complete: %1</source>
        <translation>Eine Sitzung ist fertig: %1</translation>
    </message>
    <message>
        <source>A session needs you on %1: %2</source>
        <translation>Auf %1 wartet eine Sitzung auf Sie: %2</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Ablehnen</translation>
    </message>
    <message>
        <source>Allowed</source>
        <translation>Erlaubt</translation>
    </message>
    <message>
        <source>Denied</source>
        <translation>Abgelehnt</translation>
    </message>
    <message>
        <source>Already answered</source>
        <translation>Bereits beantwortet</translation>
    </message>
    <message>
        <source>Couldn&apos;t send the answer. Try again.</source>
        <translation>Die Antwort konnte nicht gesendet werden. Versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Answering from this device is off in Tolvane&apos;s panel.</source>
        <translation>Antworten von diesem Gerät aus ist im Fenster von Tolvane ausgeschaltet.</translation>
    </message>
    <message>
        <source>Last seen %1</source>
        <translation>Zuletzt erreichbar: %1</translation>
    </message>
    <message>
        <source>Can&apos;t reach %1</source>
        <translation>%1 ist nicht erreichbar</translation>
    </message>
    <message>
        <source>Needs pairing again on this computer&apos;s panel</source>
        <translation>Muss im Fenster dieses Rechners neu gekoppelt werden</translation>
    </message>
    <message>
        <source>Account: %1</source>
        <translation>Konto: %1</translation>
    </message>
</context>
<context>
    <name>WindowBlock</name>
    <message>
        <source>Resets %1 · %2</source>
        <extracomment>%1 says when in words (&quot;tomorrow&quot;, &quot;in 3 hours&quot;), %2 the weekday and time.</extracomment>
        <translation>Wird %1 zurückgesetzt · %2</translation>
    </message>
</context>
<context>
    <name>X11Windows</name>
    <message>
        <source>The X display %1 cannot be reached.</source>
        <translation>Die X-Anzeige %1 ist nicht erreichbar.</translation>
    </message>
    <message>
        <source>The window manager does not let other programs activate windows.</source>
        <translation>Die Fensterverwaltung lässt andere Programme keine Fenster aktivieren.</translation>
    </message>
    <message>
        <source>No window on the X display belongs to the terminal.</source>
        <translation>Kein Fenster der X-Anzeige gehört zum Terminal.</translation>
    </message>
    <message>
        <source>The terminal&apos;s window is not on the X display any more.</source>
        <translation>Das Fenster des Terminals ist nicht mehr auf der X-Anzeige.</translation>
    </message>
</context>
</TS>
