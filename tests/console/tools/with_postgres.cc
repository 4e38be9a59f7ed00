// Runs a command beside a throw-away PostgreSQL server: YRC_DB in its
// environment names a fresh database there, so a test of one console can run
// as well on the fleet's store. Ends with the command's status; prints
// "SKIP: " and ends with 0 when the server's programs are not installed.
//
//   yrc_with_postgres COMMAND [ARGS...]
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "pg_server.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: yrc_with_postgres COMMAND [ARGS...]\n");
        return 2;
    }
    using yrconsole::test::PgServer;
    if (!PgServer::Available()) {
        std::printf("SKIP: %s\n", PgServer::kSkip);
        return 0;
    }
    PgServer pg;
    if (!pg.Running()) {
        std::fprintf(stderr, "yrc_with_postgres: the server did not start:\n%s\n",
                     pg.Log().c_str());
        return 1;
    }
    const std::string name = pg.CreateDatabase();
    if (name.empty()) {
        std::fprintf(stderr, "yrc_with_postgres: no database:\n%s\n", pg.Log().c_str());
        return 1;
    }
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("YRC_DB", pg.Uri(name).c_str(), 1);
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 1;
    pg.Stop();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
