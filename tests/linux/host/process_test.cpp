// Exit status, standard output and the console's character set.
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Runs child with standard output on a pipe; its exit status and output.
template <typename F> int run_child(F child, std::string *output, useconds_t read_pause = 0)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        child();
        _exit(99);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
        output->append(buffer, static_cast<size_t>(n));
        if (read_pause != 0)
            usleep(read_pause);
    }
    close(fds[0]);
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void on_alarm(int) {}

}  // namespace

TEST(host_process, ExitFlushesAndKeepsTheLowEightBits)
{
    struct Case {
        int32_t result;
        int status;
    } cases[] = {{0, 0}, {1, 1}, {-1, 255}, {-2, 254}, {-3, 253}, {-10, 246}, {263, 7}};
    for (const Case &c : cases) {
        std::string out;
        int status = run_child(
            [&] {
                printf("pending");  // still in the stdio buffer
                DosExit(EXIT_PROCESS, c.result);
            },
            &out);
        EXPECT_EQ(status, c.status) << c.result;
        EXPECT_EQ(out, "pending") << c.result;
    }
}

TEST(host_process, WriteStdoutDeliversEveryByteThroughInterruptionsAndFullPipes)
{
    std::string data(4 << 20, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>('a' + i % 23);
    // A signal without SA_RESTART during a blocked pipe write cuts it short;
    // a pipe shared with O_NONBLOCK takes part of a write, then refuses the
    // rest until the reader makes room.
    for (bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking pipe" : "interrupted writes");
        std::string out;
        int status = run_child(
            [&] {
                if (nonblocking) {
                    fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
                } else {
                    struct sigaction sa {};
                    sa.sa_handler = on_alarm;
                    sigaction(SIGALRM, &sa, nullptr);
                    itimerval tick{{0, 500}, {0, 500}};
                    setitimer(ITIMER_REAL, &tick, nullptr);
                }
                _exit(write_stdout(data.data(), data.size()) == NO_ERROR ? 0 : 1);
            },
            &out, 20);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(out == data) << out.size() << " bytes of " << data.size();
    }

    std::string out;
    int status = run_child(
        [] {
            close(STDOUT_FILENO);
            _exit(write_stdout("x\n", 2) != NO_ERROR ? 0 : 1);
        },
        &out);
    EXPECT_EQ(status, 0);
}

TEST(host_process, ConsoleCharsetFollowsTheLocale)
{
    const char *saved = getenv("LC_ALL");
    std::string saved_value = saved != nullptr ? saved : "";
    struct Case {
        const char *locale;
        ConsoleCharset expected;
    } cases[] = {{"C.UTF-8", CONSOLE_UTF8},
                 {"C.utf8", CONSOLE_UTF8},
                 {"C", CONSOLE_ASCII},
                 {"POSIX", CONSOLE_ASCII},
                 {"no_such_locale", CONSOLE_ASCII}};
    for (const Case &c : cases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(console_charset(), c.expected) << c.locale;
    }
    if (saved != nullptr)
        setenv("LC_ALL", saved_value.c_str(), 1);
    else
        unsetenv("LC_ALL");
    setlocale(LC_CTYPE, "C");
}
