// Pieces all of the file's code shares: stamps, whole reads and writes, an open file's name, error texts.
#pragma once

#include "config/file/ConfigFile.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace configfile {

// Further names tried when a leftover of another user or kind holds a save's own.
constexpr int alternativeNames = 8;
// How often a read is started over because the path came to lead to another file while it ran.
constexpr int relocations = 8;
// The start of a copy that an in-place save keeps beside the file while it writes.
constexpr char backupMagic[] = "murmex-backup 2";
// How long after an in-place save marked its copy the write may still have been cut short; a file changed
// later was changed by someone else.
constexpr int writeWindowSeconds = 5;

ConfigFile::Stamp stampOf(const struct stat &info);
// The stamp of the open file fd, without its text; an empty one when it cannot be had.
ConfigFile::Stamp stampOfOpen(int fd);
bool sameTime(const timespec &a, const timespec &b);
bool notBefore(const timespec &a, const timespec &b);
bool sameFile(const struct stat &a, const struct stat &b);
QString errorText(int error);
QString shown(const QByteArray &path);
void pause(int ms);
qint64 elapsedMs(const timespec &since);
bool writeAll(int fd, const char *data, qint64 size, qint64 offset);
// At most limit bytes from the start of fd; more makes the read fail with EFBIG.
std::optional<QByteArray> readAll(int fd, qint64 limit);
// Whether bytes are the UTF-8 of text, as ConfigFile writes it, without a copy of either.
bool holdsText(QByteArrayView bytes, QStringView text);
// Whether the whole of fd, from its start, is the UTF-8 of text; read a piece at a time, so that a file that
// still holds what it held costs no copy. Nothing, with errno set, when it cannot be read.
std::optional<bool> holdsText(int fd, QStringView text);
// The path the kernel gives an open file or folder, or empty when it has none (it was deleted). A file
// may be named as the kernel marks a deleted one (" (deleted)"): the link count tells, not the name. given
// is the path it was opened by, for a system without /proc.
QByteArray pathOf(int fd, const QByteArray &given);
// Opens the path as the kernel resolves it, without blocking on a FIFO or taking a terminal.
int openPath(const QByteArray &path);
bool renameUnsupported(int error);

// Would the kernel let this user write the open file fd, by its owner, group, mode and ACL? The copy of
// a user who may not is never trusted to put the file right.
bool mayWrite(uid_t user, int fd, const struct stat &file);
// Gives to the file at to exactly the extended attributes of from.
bool copyAttributes(int from, int to);

} // namespace configfile
