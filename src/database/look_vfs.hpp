// A way of reading a database file that may be another program's without
// changing a thing in it or beside it: the SQLite VFS the file check opens its
// connection through.
//
//   SQLite::Database db(uri, SQLite::OPEN_READWRITE | SQLite::OPEN_URI, 0, look_vfs());
//
// Every file it reaches (the database, its log, its journal) is opened
// read-only, and none is created or deleted. What SQLite would write on its
// own while reading (the rollback of a journal a crashed writer left) lands in
// memory and goes with the connection, so the connection reads the file as its
// owner will find it. The log's shared index (-shm) is used read-only when it
// is there, so a program at work on the file keeps its locks and its view; when
// it is not there, the log is read into the connection's own memory. A
// connection that may replay a journal must be opened read-write (SQLite does
// not replay into a read-only one); with this VFS that writes nothing.
#pragma once

namespace vexarin::database {

// The VFS's name, registered with SQLite on the first call (never as the
// default VFS).
const char* look_vfs();

}  // namespace vexarin::database
