// The "browser" of the watchdog soak: appends its first argument (the address it was asked to
// open) as one line to the file named by SOAK_RECORD_FILE, with a single write, and exits.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* record = std::getenv("SOAK_RECORD_FILE");
    if (record == nullptr || argc < 2) {
        return 2;
    }
    const int fd = open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 1;
    }
    const std::string line = std::string(argv[1]) + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written ? 0 : 1;
}
