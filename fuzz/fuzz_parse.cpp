/*
 * Runs the parse check on each input libFuzzer supplies and turns a broken invariant into an
 * abort, which libFuzzer records as a crash.
 */
#include "FuzzChecks.h"
#include "FuzzReport.h"
#include "TextMutator.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QString> broken = FuzzChecks::checkParse(input, FuzzReport::registered())) {
        std::fprintf(stderr, "invariant broken: %s\n", broken->toUtf8().constData());
        // Has to come before abort(), which runs no destructors or exit handlers.
        FuzzReport::write();
        std::abort();
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
    return TextMutator::mutate(data, size, maxSize, seed);
}
