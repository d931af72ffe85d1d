// vexarin_sqlite_peer: another program on the machine that opens a database
// file (a database browser, a backup script): it opens the file read-write
// through SQLite, runs the statements, prints the first column of every row
// (one line each) and closes the file again.
//
//   vexarin_sqlite_peer FILE SQL
//
// Exit status 0, or 1 with SQLite's message on standard error. It never
// waits for a lock: a busy file fails at once ("database is locked").
#include <sqlite3.h>

#include <cstdio>

namespace {

int print_first_column(void*, int columns, char** values, char**) {
    if (columns > 0) std::printf("%s\n", values[0] != nullptr ? values[0] : "NULL");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vexarin_sqlite_peer FILE SQL\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return 1;
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, argv[2], print_first_column, nullptr, &error);
    if (rc != SQLITE_OK) std::fprintf(stderr, "%s\n", error != nullptr ? error : sqlite3_errstr(rc));
    sqlite3_free(error);
    std::fflush(stdout);
    // Closing is the point: the last connection on the machine checkpoints
    // the log and deletes it.
    if (sqlite3_close(db) != SQLITE_OK) return 1;
    return rc == SQLITE_OK ? 0 : 1;
}
