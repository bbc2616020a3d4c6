#pragma once
// Copies of the files a user picks into an import folder (the folder a
// document index then reads). A copy never costs the user a file: a file
// that already lies in the folder (or below it) stays where it is, a name
// that is taken gets the next free one ("report (2).pdf"), and each copy is
// written to a temporary file in the folder and only then renamed to its
// name, so a copy that fails leaves nothing behind and every earlier file
// as it was.
//
// Blocking file work: call it on a worker thread.

#include <QString>
#include <QStringList>

namespace norbrel {

struct PickedFilesCopy {
    QStringList placed;   // per file that is in the folder now: its path there, in the order picked
    int copied = 0;       // of them, the files copied now (not those already inside)
    QStringList failures; // per file that could not be copied: "<file name>: <reason>"
};

// Why a file was not copied, in the interface language: taken on the window's
// thread (`pickedFileReasons`) and handed to the worker that copies.
struct PickedFileReasons {
    QString folderNotCreated; // "%1": the folder
    QString notAFile;
    QString notReadable;
    QString notWritten;
};
PickedFileReasons pickedFileReasons();

// Creates `folder` when missing; "file://" addresses are read as local paths.
PickedFilesCopy copyPickedFiles(const QStringList& files, const QString& folder,
                                const PickedFileReasons& reasons = pickedFileReasons());

// `fileName` when no entry of `folder` has that name, else the first free
// "<base> (n)<suffixes>" from n = 2 on ("a.tar.gz" → "a (2).tar.gz").
QString freeFileName(const QString& folder, const QString& fileName);

} // namespace norbrel
