/* A simulator program started as a process of its own, which a test stops
 * (SIGSTOP) and lets go on (SIGCONT). Spawned with posix_spawn rather than
 * QProcess: a fork of the threaded test is refused by ThreadSanitizer. */
#ifndef SIM_PROCESS_H
#define SIM_PROCESS_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;
    ~SimProcess() { kill(); }

    /* Starts program with args; true once it did. */
    bool start(const QString &program, const QStringList &args)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        std::vector<QByteArray> words{program.toLocal8Bit()};
        for (const QString &a : args)
            words.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out = fds[0];
        if (rc != 0) {
            pid = -1;
            return false;
        }
        return true;
    }
    /* Waits up to ms for its output to hold one of the words. */
    bool waitForOutput(const std::vector<const char *> &words, int ms)
    {
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < ms && out >= 0) {
            for (const char *w : words)
                if (said.contains(w))
                    return true;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[512];
                const ssize_t n = ::read(out, buf, sizeof buf);
                if (n <= 0)
                    return false;
                said.append(buf, int(n));
            }
        }
        for (const char *w : words)
            if (said.contains(w))
                return true;
        return false;
    }
    bool stop() const { return pid > 0 && ::kill(pid, SIGSTOP) == 0; }
    bool resume() const { return pid > 0 && ::kill(pid, SIGCONT) == 0; }
    void kill()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
        }
        if (out >= 0) {
            ::close(out);
            out = -1;
        }
    }
    QByteArray said;

private:
    pid_t pid = -1;
    int out = -1;
};

#endif
