// A stand-in for the speech helper, for the runner's tests. What it does is
// chosen by MOLVIK_STUB: echo (the default), fail, sleep, ignore-term,
// close, flood. It writes its arguments, one a line, to MOLVIK_STUB_ARGS and
// what it read to MOLVIK_STUB_INPUT when those are set, and prints
// MOLVIK_STUB_OUTPUT (or a fixed transcript). MOLVIK_STUB_FLOOD is how many
// bytes "flood" writes before it reads its input.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char* env(const char* name, const char* fallback = nullptr)
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

std::string readInput()
{
    std::string input;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(0, buffer, sizeof buffer)) > 0)
        input.append(buffer, size_t(n));
    return input;
}

void save(const char* path, const std::string& bytes)
{
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

void writeAll(const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(1, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            std::exit(9);
        at += size_t(n);
    }
}

const char* g_termMark = nullptr;
void onTerm(int)
{
    // Tell the test, then carry on as if nothing happened.
    if (g_termMark) {
        FILE* f = std::fopen(g_termMark, "w");
        if (f)
            std::fclose(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(argv[i]) + "\n";
    save(env("MOLVIK_STUB_ARGS"), args);

    const std::string mode = env("MOLVIK_STUB", "echo");
    if (mode == "close") {
        close(0);
        writeAll(" Closed early\n");
        pause();
        return 0;
    }
    if (mode == "ignore-term") {
        g_termMark = env("MOLVIK_STUB_TERMED");
        std::signal(SIGTERM, onTerm);
    }
    if (mode == "flood") {
        // Output before input, more than a pipe holds.
        const long bytes = std::atol(env("MOLVIK_STUB_FLOOD", "0"));
        const std::string line(1023, 'x');
        for (long written = 0; bytes == 0 || written < bytes; written += 1024)
            writeAll(line + "\n");
    }
    const std::string input = readInput();
    save(env("MOLVIK_STUB_INPUT"), input);
    if (mode == "fail")
        return 3;
    if (mode == "sleep" || mode == "ignore-term") {
        save(env("MOLVIK_STUB_STARTED"), "started");
        for (;;)
            pause();
    }
    if (mode != "flood")
        writeAll(env("MOLVIK_STUB_OUTPUT", " Hello\n[BLANK_AUDIO]\n world.\n"));
    return 0;
}
