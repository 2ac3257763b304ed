// What a ping printed, read by the probe's parsers (iputils and Windows). The first input byte picks
// the parser (low bit) and the exit code (the rest); the remaining bytes are the output. Oracles:
// every error is one of the fixed phrases, at most one per line, with the exit code's error last and
// only for a non-zero code; Windows line ends read as Unix ones; the exit code changes nothing but
// that last error.

#include "FuzzSupport.h"
#include "platform/linux/LinuxPing.h"
#include "platform/windows/WindowsPing.h"

using namespace velmora;

namespace {

const QStringList &phrases() {
    static const QStringList list = [] {
        QStringList all;
        for (const char *phrase : {probe_error::timedOut, probe_error::ttlExpired, probe_error::hostNotFound,
                                   probe_error::generalFailure, probe_error::unreachable})
            all.append(QString::fromLatin1(phrase));
        return all;
    }();
    return list;
}

bool same(const ProbeResult &a, const ProbeResult &b) {
    if (a.summary.has_value() != b.summary.has_value())
        return false;
    return !a.summary || (a.summary->sent == b.summary->sent && a.summary->received == b.summary->received &&
                          a.summary->errors == b.summary->errors);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const bool windows = data[0] & 1;
    const int exitCode = data[0] >> 1;
    const QByteArray output = fuzz::bytesOf(data + 1, size - 1);
    const auto parse = windows ? windowsdesktop::parseWindowsPing : linuxdesktop::parseLinuxPing;

    const ProbeResult result = parse(output, exitCode);
    const ProbeResult unfailed = parse(output, 0);
    if (result.summary) {
        const ProbeSummary &summary = *result.summary;
        FUZZ_CHECK(summary.sent >= 0 && summary.received >= 0, summary.sent << summary.received);
        QStringList errors = summary.errors;
        if (exitCode != 0) {
            FUZZ_CHECK(!errors.isEmpty() && errors.takeLast() == probe_error::exitCode(exitCode),
                       summary.errors);
        }
        for (const QString &error : errors)
            FUZZ_CHECK(phrases().contains(error), error);
        FUZZ_CHECK(errors.size() <= output.count('\n') + 1, errors.size());
        // The exit code adds its error and nothing else.
        FUZZ_CHECK(unfailed.summary && unfailed.summary->sent == summary.sent &&
                       unfailed.summary->received == summary.received && unfailed.summary->errors == errors,
                   output);
    } else {
        FUZZ_CHECK(!unfailed.summary, output);
    }

    QByteArray crlf = output;
    crlf.replace("\r\n", "\n").replace('\n', "\r\n");
    QByteArray lf = output;
    lf.replace("\r\n", "\n");
    FUZZ_CHECK(same(parse(crlf, exitCode), parse(lf, exitCode)), output);
    return 0;
}
