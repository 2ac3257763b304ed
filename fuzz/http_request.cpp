// The backend's HTTP/1.1 framing, as any client on the internet may send it, in reads cut anywhere.
// The input is "<cuts>\0<stream>". The first byte of <cuts> says how often the stream is sent, one
// copy after the other (1 to 32 copies, at most 256 KiB in all); each further byte is the length of the
// next read, in turn: 1 to 239, or 1 to 16 KiB from 240 up. No cuts: byte by byte; no NUL: all of the
// input is the stream, read byte by byte. The reads are made twice: taking every whole request at
// once, and taking requests only when the reader takes no more (so that its backlog fills).
// Oracles: both give exactly the requests, the refusal and the end state of the whole stream read at
// once; the reader holds no more than its caps at any time and takes at least the room it offers; it
// is idle exactly when every byte it took came out in a request; a refusal is final; a request
// written out again canonically reads back to the same request.

#include "FuzzSupport.h"
#include "HttpRequestReader.h"

#include <algorithm>

using namespace velmora;
using velmora::backend::HttpRequestReader;
using Request = HttpRequestReader::Request;
using State = HttpRequestReader::State;

namespace {

constexpr qsizetype kMaxStream = 256 * 1024;

// The input as printable text, for a report.
QByteArray shown(const QByteArray &input) {
    QByteArray out;
    for (const char c : input.left(300)) {
        if (c == '\\' || uchar(c) < 0x20 || uchar(c) >= 0x7f)
            out += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        else
            out += c;
    }
    return input.size() > 300 ? out + "..." : out;
}

struct Outcome {
    QList<Request> requests;
    std::optional<HttpRequestReader::Refusal> refusal;
    State end = State::Idle;
    qint64 toDiscard = 0;
};

bool sameRequest(const Request &a, const Request &b) {
    return a.method == b.method && a.target == b.target && a.http10 == b.http10 && a.headers == b.headers &&
           a.body == b.body;
}

bool sameOutcome(const Outcome &a, const Outcome &b) {
    if (a.requests.size() != b.requests.size() || a.refusal != b.refusal || a.end != b.end ||
        a.toDiscard != b.toDiscard)
        return false;
    for (qsizetype i = 0; i < a.requests.size(); ++i)
        if (!sameRequest(a.requests[i], b.requests[i]) || a.requests[i].size != b.requests[i].size)
            return false;
    return true;
}

QDebug operator<<(QDebug d, const Outcome &o) {
    QDebugStateSaver saver(d);
    d.nospace() << o.requests.size() << " requests, end " << int(o.end);
    if (o.refusal)
        d << ", refused " << o.refusal->status << ' ' << o.refusal->message << " discard "
          << o.refusal->discard;
    for (const Request &r : o.requests)
        d << "\n    " << r.method << ' ' << shown(r.target.left(60)) << ' ' << r.headers.size()
          << " headers, " << r.body.size() << " body bytes, " << r.size << " on the wire";
    return d;
}

void checkHeld(const HttpRequestReader &reader, const QByteArray &input) {
    const HttpRequestReader::Held held = reader.held();
    FUZZ_CHECK(held.head <= HttpRequestReader::kMaxHead && held.body <= HttpRequestReader::kMaxBody &&
                   held.ready <= HttpRequestReader::kMaxHead + HttpRequestReader::kMaxBody &&
                   held.backlog <= HttpRequestReader::kMaxBacklog,
               shown(input) << held.head << held.body << held.ready << held.backlog);
}

// Reads `stream` in reads of the given lengths (in turn; none: byte by byte). Eagerly: every whole
// request is taken after each read; otherwise only when the reader takes no more.
Outcome readStream(const QByteArray &stream, const QList<qsizetype> &lengths, bool eagerly,
                   const QByteArray &input) {
    HttpRequestReader reader;
    Outcome out;
    qsizetype inRequests = 0;
    auto takeAll = [&] {
        for (qsizetype kept = reader.held().ready; std::optional<Request> request = reader.take();
             kept = reader.held().ready) {
            // What the reader said it held for the request is what the request is made of.
            qsizetype size = request->method.size() + request->target.size() + request->body.size();
            for (const auto &[name, value] : request->headers)
                size += name.size() + value.size();
            FUZZ_CHECK(size == kept, shown(input) << size << kept);
            FUZZ_CHECK(request->body.size() <= HttpRequestReader::kMaxBody &&
                           request->size <= HttpRequestReader::kMaxHead + request->body.size(),
                       shown(input) << request->size);
            inRequests += request->size;
            out.requests.append(std::move(*request));
            checkHeld(reader, input);
        }
    };

    qsizetype turn = 0;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype length = lengths.isEmpty() ? 1 : lengths[turn++ % lengths.size()];
        QByteArrayView piece = QByteArrayView(stream).sliced(at, std::min(length, stream.size() - at));
        at += piece.size();
        while (!piece.isEmpty()) {
            const qsizetype room = reader.room();
            const bool refused = reader.state() == State::Refused;
            const qsizetype n = reader.feed(piece);
            FUZZ_CHECK(n >= std::min(room, piece.size()) && n <= piece.size(),
                       shown(input) << room << piece.size() << n);
            FUZZ_CHECK(!refused || n == piece.size(), shown(input) << n); // dropped, not left
            checkHeld(reader, input);
            piece = piece.sliced(n);
            if (eagerly || !piece.isEmpty()) {
                // It only ever stops for a request to be taken.
                FUZZ_CHECK(n > 0 || reader.hasRequest(), shown(input));
                takeAll();
            }
        }
    }
    takeAll();

    out.end = reader.state();
    FUZZ_CHECK((out.end == State::Idle) == (inRequests == stream.size()) && inRequests <= stream.size(),
               shown(input) << out << inRequests << stream.size());
    if (out.end == State::Refused) {
        out.refusal = reader.refusal();
        out.toDiscard = reader.toDiscard();
        const QByteArray good = "GET / HTTP/1.1\r\nHost: vpn.test\r\n\r\n";
        FUZZ_CHECK(reader.feed(good) == good.size() && !reader.take() && reader.state() == State::Refused &&
                       reader.refusal() == *out.refusal && reader.toDiscard() <= out.toDiscard,
                   shown(input) << out);
    }
    return out;
}

QByteArray canonical(const Request &r) {
    QByteArray out = r.method + ' ' + r.target + (r.http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    for (const auto &[name, value] : r.headers)
        out += name + ": " + value + "\r\n";
    return out + "\r\n" + r.body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    // Without a NUL, all of it is the stream.
    const QList<QByteArray> parts =
        input.contains('\0') ? fuzz::partsOf(input, 2) : QList<QByteArray>{QByteArray(), input};
    const QByteArray &cuts = parts[0];

    qsizetype copies = cuts.isEmpty() ? 1 : 1 + uchar(cuts[0]) % 32;
    copies = std::max<qsizetype>(1, std::min(copies, kMaxStream / std::max<qsizetype>(1, parts[1].size())));
    const QByteArray stream = parts[1].repeated(copies);
    QList<qsizetype> lengths;
    for (qsizetype i = 1; i < cuts.size(); ++i) {
        const int b = uchar(cuts[i]);
        lengths.append(b < 240 ? b : (b - 239) * 1024);
    }

    const Outcome whole = readStream(stream, {std::max<qsizetype>(1, stream.size())}, true, input);
    for (const bool eagerly : {true, false}) {
        const Outcome pieces = readStream(stream, lengths, eagerly, input);
        FUZZ_CHECK(sameOutcome(pieces, whole),
                   "requests taken " << (eagerly ? "at once" : "late") << "\n  in pieces: " << pieces
                                     << "\n  whole: " << whole << "\n  input: " << shown(input));
    }

    for (const Request &request : whole.requests) {
        const QByteArray again = canonical(request);
        const Outcome read = readStream(again, {again.size()}, true, input);
        if (again.size() - request.body.size() > HttpRequestReader::kMaxHead) {
            // Written out with a blank after each colon, the head may be longer than it came.
            FUZZ_CHECK(read.requests.isEmpty() && read.refusal && read.refusal->status == 431,
                       shown(input) << shown(again) << read);
        } else {
            FUZZ_CHECK(read.requests.size() == 1 && !read.refusal && sameRequest(read.requests[0], request) &&
                           read.requests[0].size == again.size(),
                       shown(input) << shown(again) << read);
        }
    }
    return 0;
}
