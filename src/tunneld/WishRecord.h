#pragma once

#include <QString>

namespace velmora::tunneld {

// The user's wish "tunnel wanted up", kept in a file from a start until the stop. The file lives in the
// runtime directory, which a restart of the service keeps and a reboot empties; it also names the boot
// it was written in, so a record that outlived a reboot anyway is taken for no wish at all. While the
// wish stands, the service keeps everything outside the tunnel blocked, also after a crash.
class WishRecord {
public:
    explicit WishRecord(QString path) : m_path(std::move(path)) {}

    bool wanted() const;
    // Both return false when the file could not be written or removed.
    bool set();
    bool clear();
    QString path() const { return m_path; }

private:
    QString m_path;
};

} // namespace velmora::tunneld
