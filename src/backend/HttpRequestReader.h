#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>

namespace velmora::backend {

// The HTTP/1.1 framing of one connection, without sockets or clocks: bytes go in as they arrive, in
// pieces of any size, and whole requests come out, or one refusal; the same requests and the same
// refusal whatever the pieces. A body needs a Content-Length; chunked bodies, obsolete line folding, a
// bare CR or LF and control characters in the head are refused. A refusal is final: the connection
// answers it and closes.
//
// What the reader holds is capped: the head being read, its body, and (behind a whole request that was
// not taken yet) the next bytes, unread. When that backlog is full, feed() takes less than it is given
// and the rest has to wait where it is (in the socket).
class HttpRequestReader {
public:
    // Request line, header lines and the empty line that ends them, line ends included.
    static constexpr qsizetype kMaxHead = 16 * 1024;
    static constexpr qsizetype kMaxBody = 64 * 1024;
    // The bytes held behind a whole request that was not taken yet.
    static constexpr qsizetype kMaxBacklog = kMaxHead + kMaxBody;
    // A refused body up to this long is still read to its end (and dropped), so that its sender sees
    // the refusal rather than a reset connection.
    static constexpr qint64 kMaxDiscard = 1024 * 1024;
    static constexpr qsizetype kMaxMethod = 16;

    struct Request {
        QByteArray method;   // a token: "GET", "POST", ...
        QByteArray target;   // as sent: "/vpn-auth.php", "/activate?token=..."
        bool http10 = false; // sent as HTTP/1.0 rather than HTTP/1.1
        // In the order sent; names in lower case, values without the blanks around them.
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        qsizetype size = 0; // the bytes it took on the connection, head and body

        // The last value sent under `name` (lower case); empty when there is none.
        QByteArray header(QByteArrayView name) const;
        bool keepAlive() const;
    };

    struct Refusal {
        int status = 0;
        QByteArray message;
        qint64 discard = 0; // bytes after the head that belong to the refused request: read and dropped
        friend bool operator==(const Refusal &, const Refusal &) = default;
    };

    enum class State {
        Idle,    // nothing of a next request is held
        Head,    // part of a head is held (or, behind a request not taken yet, bytes not read yet)
        Body,    // a whole head and part of its body
        Refused, // for good: no request comes out any more
    };

    // Takes bytes as they arrived; returns how many it took (all of them unless the backlog is full,
    // and always at least room()).
    qsizetype feed(QByteArrayView bytes);
    // How many bytes feed() takes now for sure. Once refused: what is left of the refused body.
    qsizetype room() const;
    // The next whole request, in the order they came.
    std::optional<Request> take();
    bool hasRequest() const { return m_ready.has_value(); }

    State state() const;
    const Refusal &refusal() const { return m_refusal; } // when Refused
    // The head being read asked for "100 Continue" before it sends its body.
    bool awaitsContinue() const;
    // Once refused: the bytes of the refused body not seen yet.
    qint64 toDiscard() const { return m_refusal.discard - m_discarded; }

    // What the reader holds, in bytes.
    struct Held {
        qsizetype head = 0, body = 0, ready = 0, backlog = 0;
    };
    Held held() const;

private:
    qsizetype readHead(QByteArrayView bytes);
    qsizetype readBody(QByteArrayView bytes);
    void takeLine();
    void requestLine(QByteArrayView line);
    void headerLine(QByteArrayView line);
    void endOfHead();
    void complete();
    void refuse(int status, const char *message, qint64 discard = 0);

    State m_phase = State::Idle; // of the request being read (Refused: for good)
    Request m_current;
    QByteArray m_line; // the head's current line, up to its LF
    qsizetype m_headSize = 0;
    qsizetype m_headKept = 0;  // of the head's lines read so far: method, target, header names and values
    qsizetype m_readyKept = 0; // all that is kept of the request waiting to be taken
    bool m_haveRequestLine = false;
    std::optional<qint64> m_length;
    std::optional<Request> m_ready;
    QByteArray m_backlog;
    Refusal m_refusal;
    qint64 m_discarded = 0;
};

} // namespace velmora::backend
