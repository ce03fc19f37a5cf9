#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>

// One entry point per parser of bytes that others write. Each feeds the bytes to the same
// function the app uses and stops the process (qFatal) when an invariant breaks, so that
// libFuzzer reports the input; the corpus replay test runs the very same functions.
namespace Fuzz {

using Entry = void (*)(const uint8_t *data, size_t size);

struct Target
{
    // The name scripts/fuzz.sh takes and the corpus folder carries.
    const char *name;
    Entry entry;
};

// Every target, in a fixed order.
std::span<const Target> targets();
// The target called `name`; null when there is none.
Entry find(const QString &name);

// A request as the server reads it, and the Request the handler gets.
void fuzzHttp(const uint8_t *data, size_t size);
// Another computer's answer to GET /snapshot as it arrives, in pieces.
void fuzzHttpResponse(const uint8_t *data, size_t size);
// A hook body as POST /hook receives it.
void fuzzHookEvent(const uint8_t *data, size_t size);
// A served snapshot, and a session row and a usage window alone.
void fuzzSnapshot(const uint8_t *data, size_t size);
// The usage report kept in the preferences.
void fuzzUsageReport(const uint8_t *data, size_t size);
// A transcript, from a file on a memory file system.
void fuzzTranscript(const uint8_t *data, size_t size);
// A CLI session record from ~/.claude/sessions.
void fuzzLiveRecord(const uint8_t *data, size_t size);
// A desktop-app session record.
void fuzzDesktopRecord(const uint8_t *data, size_t size);
// The Claude Code settings file, through install and uninstall.
void fuzzSettings(const uint8_t *data, size_t size);
// The Claude Code credentials file.
void fuzzCredentials(const uint8_t *data, size_t size);
// The body of a 200 answer from the usage endpoint.
void fuzzUsageReply(const uint8_t *data, size_t size);
// Tolvane's preferences file, which people also edit by hand.
void fuzzPreferences(const uint8_t *data, size_t size);
// A Claude Code account's .claude.json, for the e-mail that names the account.
void fuzzClaudeJson(const uint8_t *data, size_t size);

} // namespace Fuzz
