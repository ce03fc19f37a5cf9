#include "fuzztargets.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Each fuzz_<name> executable is built with TOLVANE_FUZZ_TARGET set to its target's name.
namespace {

Fuzz::Entry chosen()
{
    static const Fuzz::Entry entry = [] {
        const Fuzz::Entry found = Fuzz::find(QStringLiteral(TOLVANE_FUZZ_TARGET));
        if (!found)
            qFatal("No fuzz target named %s", TOLVANE_FUZZ_TARGET);
        return found;
    }();
    return entry;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    chosen();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    chosen()(data, size);
    return 0;
}
