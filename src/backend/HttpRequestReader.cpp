/*
 * Parses HTTP/1.x requests incrementally from whatever chunks feed() is given. Bytes pass through
 * readHead(), which collects whole lines for takeLine(), then through readBody() until the
 * announced length is reached and complete() parks the request in m_ready. While a request is
 * parked nothing more is parsed: later bytes wait in the bounded backlog until take() hands the
 * request out and feeds them back in. Any violation goes through refuse(), after which further
 * input is only counted and dropped.
 */
#include "HttpRequestReader.h"

#include <algorithm>
#include <limits>

namespace velmora::backend {

namespace {

constexpr char kBadRequestLine[] = "The request line is malformed.";
constexpr char kBadHeader[] = "A header line is malformed.";

// Empty text is no token, so a request line that starts with a space is refused for its empty
// method.
bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

bool isControl(char c) {
    // The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
    // count as control characters.
    return uchar(c) < 0x20 || uchar(c) == 0x7f;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView withoutBlanks(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// Decimal digits only, no sign and no blanks; absent beyond qint64.
std::optional<qint64> parseLength(QByteArrayView text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, so n never overflows. With n at 922337203685477580, a digit 7
        // gives exactly the qint64 maximum and passes, while an 8 is rejected.
        if (n > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

} // namespace

// Searches backwards, so the last of several equal names wins. Names are stored in lower case and
// compared exactly, so ask in lower case.
QByteArray HttpRequestReader::Request::header(QByteArrayView name) const {
    for (auto it = headers.crbegin(); it != headers.crend(); ++it)
        if (it->first == name)
            return it->second;
    return {};
}

bool HttpRequestReader::Request::keepAlive() const {
    // The version sets the default: HTTP/1.1 stays open, HTTP/1.0 closes. Connection headers then
    // override it in order, and "close" beats "keep-alive" within one value.
    bool keep = !http10;
    for (const auto &[name, value] : headers) {
        if (name != "connection")
            continue;
        const QByteArray v = value.toLower();
        if (v.contains("close"))
            keep = false;
        else if (v.contains("keep-alive"))
            keep = true;
    }
    return keep;
}

// Returns how many bytes were taken. That can be fewer than given when the backlog is full; the
// caller must keep the rest and offer it again after take().
qsizetype HttpRequestReader::feed(QByteArrayView bytes) {
    qsizetype taken = 0;
    while (taken < bytes.size() && m_phase != State::Refused) {
        const QByteArrayView rest = bytes.sliced(taken);
        if (m_ready) {
            const qsizetype n = std::min(rest.size(), kMaxBacklog - m_backlog.size());
            m_backlog.append(rest.first(n));
            return taken + n;
        }
        taken += m_phase == State::Body ? readBody(rest) : readHead(rest);
    }
    if (m_phase == State::Refused) {
        // Whatever follows a refusal is dropped; only the refused body's bytes are counted.
        m_discarded = std::min(m_refusal.discard, m_discarded + (bytes.size() - taken));
        return bytes.size();
    }
    return taken;
}

qsizetype HttpRequestReader::room() const {
    if (m_phase == State::Refused)
        return qsizetype(std::min<qint64>(toDiscard(), std::numeric_limits<qsizetype>::max()));
    // Without a request waiting, the bytes go to the request being read and, once it is whole, the
    // rest (less than was given) to the empty backlog.
    return m_ready ? kMaxBacklog - m_backlog.size() : kMaxBacklog;
}

std::optional<HttpRequestReader::Request> HttpRequestReader::take() {
    if (!m_ready)
        return std::nullopt;
    // m_ready must be emptied before feed() runs, or the bytes would go straight back to the
    // backlog instead of being parsed.
    std::optional<Request> request = std::exchange(m_ready, std::nullopt);
    // The backlog is read now, as if it had arrived just after the request: all of it fits.
    const QByteArray backlog = std::exchange(m_backlog, QByteArray());
    feed(backlog);
    return request;
}

HttpRequestReader::State HttpRequestReader::state() const {
    // The phase is Idle while a request waits, so a non-empty backlog is reported as Head: the
    // next request has begun, though unparsed.
    if (m_ready)
        return m_backlog.isEmpty() ? State::Idle : State::Head;
    return m_phase;
}

bool HttpRequestReader::awaitsContinue() const {
    // A request without a body never gets here in the Body phase, because endOfHead() completes it
    // at once.
    return m_phase == State::Body && m_current.header("expect").toLower() == "100-continue";
}

HttpRequestReader::Held HttpRequestReader::held() const {
    // Counts the bytes kept in memory, split by where they sit; dropped separators and line ends
    // are not in the kept totals.
    Held h;
    h.body = m_current.body.size();
    h.head = m_line.size() + m_headKept;
    h.ready = m_ready ? m_readyKept : 0;
    h.backlog = m_backlog.size();
    return h;
}

qsizetype HttpRequestReader::readHead(QByteArrayView bytes) {
    // Takes at most one line per call; feed() loops for the rest. A line without its LF yet stays
    // in m_line until a later chunk ends it.
    const qsizetype lf = bytes.indexOf('\n');
    const qsizetype n = lf < 0 ? bytes.size() : lf + 1;
    if (m_headSize + n > kMaxHead) {
        refuse(431, "The request head is too large.");
        return kMaxHead - m_headSize + 1; // up to the byte that is one too many
    }
    m_phase = State::Head;
    m_line.append(bytes.first(n));
    m_headSize += n;
    if (lf >= 0)
        takeLine();
    return n;
}

qsizetype HttpRequestReader::readBody(QByteArrayView bytes) {
    // Never reads past this body. With a length of 10, 6 bytes stored and 9 arriving, 4 are taken;
    // feed() then puts the other 5 in the backlog.
    const qsizetype n = std::min(bytes.size(), qsizetype(*m_length) - m_current.body.size());
    m_current.body.append(bytes.first(n));
    if (m_current.body.size() == *m_length)
        complete();
    return n;
}

// One whole line of the head, LF included.
void HttpRequestReader::takeLine() {
    // Empties m_line first, so the next line starts clean whichever way this one is handled.
    const QByteArray line = std::exchange(m_line, QByteArray());
    const char *malformed = m_haveRequestLine ? kBadHeader : kBadRequestLine;
    if (!line.endsWith("\r\n"))
        return refuse(400, malformed); // a bare LF
    const QByteArrayView text = QByteArrayView(line).chopped(2);
    if (text.contains('\r'))
        return refuse(400, malformed); // a bare CR
    // An empty line ends the head only after a request line; before one it reaches requestLine()
    // and is refused for lacking spaces.
    if (!m_haveRequestLine)
        requestLine(text);
    else if (text.isEmpty())
        endOfHead();
    else
        headerLine(text);
}

// method SP target SP version, single spaces.
void HttpRequestReader::requestLine(QByteArrayView line) {
    const qsizetype first = line.indexOf(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 bytes from 4. A
    // third space is refused.
    const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    if (second < 0 || line.indexOf(' ', second + 1) >= 0)
        return refuse(400, kBadRequestLine);
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, second - first - 1);
    const QByteArrayView version = line.sliced(second + 1);
    if (!isToken(method) || method.size() > kMaxMethod || !target.startsWith('/') ||
        std::any_of(target.begin(), target.end(), isControl))
        return refuse(400, kBadRequestLine);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refuse(505, "HTTP/1.1 only.");
    m_current.method = method.toByteArray();
    m_current.target = target.toByteArray();
    m_current.http10 = version == "HTTP/1.0";
    m_headKept += method.size() + target.size();
    m_haveRequestLine = true;
}

// name ":" value. A line that starts with a blank (obsolete folding, or blanks before the name) has no
// token before its colon.
void HttpRequestReader::headerLine(QByteArrayView line) {
    const qsizetype colon = line.indexOf(':');
    // Covers a missing colon (-1) and an empty name (0). "Host : x" fails as well, since a blank
    // is no token character.
    if (colon <= 0 || !isToken(line.first(colon)))
        return refuse(400, kBadHeader);
    const QByteArrayView value = withoutBlanks(line.sliced(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) { return isControl(c) && c != '\t'; }))
        return refuse(400, kBadHeader);
    // Lower case here is what lets header() and keepAlive() compare names exactly.
    const QByteArray name = line.first(colon).toByteArray().toLower();
    if (name == "content-length") {
        const std::optional<qint64> length = parseLength(value);
        // The same length twice is one length; two different ones are no length.
        if (!length || (m_length && *m_length != *length))
            return refuse(400, "The Content-Length is malformed.");
        m_length = length;
    } else if (name == "transfer-encoding") {
        // Bodies are delimited by Content-Length alone, so another framing would leave the end of
        // the request unknown.
        return refuse(501, "Send the body with a Content-Length.");
    }
    m_current.headers.append({name, value.toByteArray()});
    m_headKept += name.size() + value.size();
}

void HttpRequestReader::endOfHead() {
    const qint64 length = m_length.value_or(0);
    // Checked before the reserve below, so an announced length cannot allocate more than kMaxBody.
    // The body is discarded only up to kMaxDiscard; beyond that the count is 0.
    if (length > kMaxBody)
        return refuse(413, "The request is too large.", length <= kMaxDiscard ? length : 0);
    // readBody() dereferences m_length, so a head without a Content-Length must store 0 here.
    m_length = length;
    m_current.body.reserve(qsizetype(length));
    m_phase = State::Body;
    // Needed because readBody() runs only when more bytes arrive, which may not happen after a
    // request without a body.
    if (length == 0)
        complete();
}

void HttpRequestReader::complete() {
    // Both totals are taken before the resets below. The size counts the whole head as received,
    // m_readyKept only the parts stored.
    m_current.size = m_headSize + m_current.body.size();
    m_readyKept = m_headKept + m_current.body.size();
    m_ready = std::exchange(m_current, Request());
    m_headSize = 0;
    m_headKept = 0;
    m_haveRequestLine = false;
    m_length.reset();
    m_phase = State::Idle;
}

void HttpRequestReader::refuse(int status, const char *message, qint64 discard) {
    m_refusal = {status, message, discard};
    // Final: nothing here leaves Refused again, so the connection cannot go on to another request.
    // The partial request and buffers are released at once.
    m_phase = State::Refused;
    m_current = Request();
    m_headKept = 0;
    m_line.clear();
    m_backlog.clear();
}

} // namespace velmora::backend
