// libFuzzer target of the single-instance guard's message decoder, fed the
// bytes as a socket may deliver them: in pieces. Beyond what the sanitizers
// catch, it checks that the answer for a prefix never contradicts the answer
// for the whole, and that a decoded message is what a start would send.
#include "TUniqueInstance.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "message decoding: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Status = TUniqueInstance::Decoded::Status;
    const QByteArrayView received(reinterpret_cast<const char*>(data), qsizetype(size));
    const TUniqueInstance::Decoded whole = TUniqueInstance::decodeMessage(received);
    // Every character counts, a leading U+FEFF of an argument too.
    if (whole.status == Status::Complete) {
        check(received.startsWith(TUniqueInstance::encodeMessage(whole.arguments)),
            "a decoded message is the one a start sends with those arguments");
    }
    // Each prefix, as bytes arrive: incomplete up to the point where the whole
    // is decided, and decided the same way from there on.
    const qsizetype step = std::max<qsizetype>(1, received.size() / 64);
    for (qsizetype length = 0; length < received.size(); length += step) {
        const TUniqueInstance::Decoded part = TUniqueInstance::decodeMessage(received.first(length));
        if (part.status == Status::Incomplete)
            continue;
        check(part.status == whole.status, "more bytes never change a decided message");
        if (part.status == Status::Complete)
            check(part.arguments == whole.arguments, "the same message from its prefix");
    }
    return 0;
}
