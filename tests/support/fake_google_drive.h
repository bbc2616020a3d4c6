#pragma once
// The Drive part of the loopback Google fake (FakeGoogleApis::drive()): a
// small in-memory Drive that answers the Drive API v3 the way Google does.
//
// Files have an id, a name, a MIME type, parents ("root" is the top of My
// Drive), a trashed flag, a modification time and their bytes. Queries ("q")
// are parsed as Drive's query language: name = / != / contains, fullText
// contains, mimeType = / !=, trashed = true / false, '<id>' in parents, and,
// or, not and parentheses, with \' and \\ as the only escapes in a quoted
// text; anything else is a 400 "Invalid Value", as Drive answers it.
//
//   GET    /drive/v3/files                q, pageSize, orderBy ("folder,name",
//                                          "name", "modifiedTime desc"); a
//                                          "nextPageToken" when more matched
//   GET    /drive/v3/files/<id>           metadata; with alt=media the bytes
//   GET    /drive/v3/files/<id>/export    a Google document's text (mimeType
//                                          text/csv for sheets, text/plain else)
//   POST   /drive/v3/files                a folder from JSON metadata
//   PATCH  /drive/v3/files/<id>           {"trashed": true}
//   DELETE /drive/v3/files/<id>           204
//   POST   /upload/drive/v3/files         uploadType=multipart (multipart/related)
//   PATCH  /upload/drive/v3/files/<id>    uploadType=media: new bytes
// Ids are decoded from their one path segment; an unknown one is a 404.

#include "tests/support/loopback_http_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace test_support {

struct DriveFile {
    QString id; // made up when empty
    QString name;
    QString mimeType = QStringLiteral("text/plain");
    QStringList parents{QStringLiteral("root")};
    QByteArray content;
    bool trashed = false;
    QString modifiedTime = QStringLiteral("2026-01-01T00:00:00.000Z");
};

class FakeGoogleDrive {
public:
    static constexpr const char* kFolderType = "application/vnd.google-apps.folder";

    // Stores the file (replacing one of the same id) and gives its id.
    QString add(DriveFile file);
    QString addFolder(const QString& name, const QString& parent = QStringLiteral("root"), const QString& id = {});
    std::optional<DriveFile> file(const QString& id) const;
    std::vector<DriveFile> files() const;
    // The metadata request finds the file, but its download answers `status`.
    void failDownload(const QString& id, int status);

    // The handler of every Drive path; `authorised` as the fake's token check said.
    FakeResponse answer(const RecordedRequest& r, bool authorised);
    static bool isDrivePath(const QByteArray& path);
    // A query value decoded as a form value ("+" is a blank).
    static QString formValue(const RecordedRequest& r, const QString& key);

private:
    FakeResponse list(const RecordedRequest& r);
    FakeResponse upload(const RecordedRequest& r, const QString& id);

    mutable std::mutex _mutex;
    std::vector<DriveFile> _files; // in the order they were added
    std::map<QString, int> _failingDownloads;
    int _made = 0;
};

} // namespace test_support
