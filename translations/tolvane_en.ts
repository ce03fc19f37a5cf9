<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>AccountsSection</name>
    <message numerus="yes">
        <source>and %n more</source>
        <comment>accounts</comment>
        <translation>
            <numerusform>and %n more</numerusform>
            <numerusform>and %n more</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ClaudeFolders</name>
    <message numerus="yes">
        <source>Tolvane follows at most %n Claude accounts; remove one first.</source>
        <translation>
            <numerusform>Tolvane follows at most %n Claude account; remove one first.</numerusform>
            <numerusform>Tolvane follows at most %n Claude accounts; remove one first.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>DeviceSection</name>
    <message numerus="yes">
        <source>and %n more</source>
        <comment>devices</comment>
        <extracomment>Below the rows of paired devices: how many more are paired than are listed.</extracomment>
        <translation>
            <numerusform>and %n more</numerusform>
            <numerusform>and %n more</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HeadlessRunner</name>
    <message numerus="yes">
        <source>Needs you on %1: %n more session(s)</source>
        <extracomment>%1 is the other computer&apos;s name.</extracomment>
        <translation>
            <numerusform>Needs you on %1: %n more session</numerusform>
            <numerusform>Needs you on %1: %n more sessions</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>StatusLine</name>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>and %n more</numerusform>
            <numerusform>and %n more</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n need(s) you</source>
        <translation>
            <numerusform>%n needs you</numerusform>
            <numerusform>%n need you</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n running</source>
        <translation>
            <numerusform>%n running</numerusform>
            <numerusform>%n running</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TrayApp</name>
    <message numerus="yes">
        <source>%n more session(s) waiting for you</source>
        <translation>
            <numerusform>%n more session waiting for you</numerusform>
            <numerusform>%n more sessions waiting for you</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TrayLabel</name>
    <message numerus="yes">
        <source>Tolvane: the Claude sign-in needs attention (%n session(s) need you)</source>
        <translation>
            <numerusform>Tolvane: the Claude sign-in needs attention (%n session needs you)</numerusform>
            <numerusform>Tolvane: the Claude sign-in needs attention (%n sessions need you)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Tolvane: %n session(s) need you</source>
        <translation>
            <numerusform>Tolvane: %n session needs you</numerusform>
            <numerusform>Tolvane: %n sessions need you</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Tolvane: %n session(s) running</source>
        <translation>
            <numerusform>Tolvane: %n session running</numerusform>
            <numerusform>Tolvane: %n sessions running</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>WebPage</name>
    <message numerus="yes">
        <source>for %n min</source>
        <translation>
            <numerusform>for %n min</numerusform>
            <numerusform>for %n min</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>for %n hr</source>
        <translation>
            <numerusform>for %n hr</numerusform>
            <numerusform>for %n hr</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>for %n day(s)</source>
        <translation>
            <numerusform>for %n day</numerusform>
            <numerusform>for %n days</numerusform>
        </translation>
    </message>
</context>
</TS>
