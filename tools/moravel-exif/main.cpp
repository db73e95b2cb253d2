// moravel-exif: prints for each file what the viewer's EXIF overlay would
// show, or its tag list.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exif/ExifReader.h"

namespace {

// The caller picks the stream: stdout when --help asks for the text, stderr when it follows a
// usage error, so that piped output holds results only.
void PrintUsage(std::FILE* to)
{
    std::fputs("Usage: moravel-exif [--tags] [--status] FILE...\n"
               "Prints, for each FILE, a line \"== FILE\" and then the text the EXIF overlay\n"
               "shows for it (or \"No EXIF data\").\n"
               "  --tags     print the tag list instead: index, origin, tag number, name,\n"
               "             value type and text, tab-separated, one entry a line\n"
               "  --status   add a line with the results of ReadMetadata and ExifFound\n"
               "             and the status text\n"
               "  --help     show this text\n"
               "A FILE that cannot be read (missing, a folder, a FIFO, no permission) is\n"
               "reported on stderr and makes the exit status 1.\n",
               to);
}

// Control characters (and DEL) as \xHH so that one entry stays one line.
std::string Escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Taken as unsigned char: where char is signed, bytes from 0x80 up would be negative, pass the
    // < 0x20 test and be escaped, which would break up UTF-8 text.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            // A tab (0x09) becomes the four characters \x09, which fit the buffer with their
            // terminating null.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Why path cannot be read as a file, or empty when it can: the system's
// error, or a word on what it is. The open does not block on a FIFO.
std::string Unreadable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    std::string why;
    // Opening a folder read-only succeeds, so the type has to be tested on the descriptor. The
    // error text is taken before close(), which may change errno.
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        why = "Not a regular file";
    ::close(fd);
    return why;
}

// Turns each CR LF into LF by dropping the CR; a CR with no LF right after it stays. "a\r\nb"
// gives "a\nb", and "\r\r\n" gives "\r\n".
std::string WithNewlines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

}  // namespace

// Parses every argument before reading a file, so options apply to all files wherever they stand,
// and a bad option ends the run with 2 before any result is printed.
int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");  // "File Date" follows the user's date format
    bool tags = false, status = false, optionsDone = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is taken as a file name, as is everything after "--", which lets names that
        // begin with a dash through.
        if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--tags")
                tags = true;
            else if (arg == "--status")
                status = true;
            else if (arg == "--")
                optionsDone = true;
            else if (arg == "--help" || arg == "-h") {
                PrintUsage(stdout);
                return 0;
            } else {
                std::fprintf(stderr, "moravel-exif: unknown option %s\n", argv[i]);
                PrintUsage(stderr);
                return 2;
            }
            continue;
        }
        files.emplace_back(arg);
    }
    if (files.empty()) {
        PrintUsage(stderr);
        return 2;
    }

    int exitStatus = 0;
    for (const std::string& path : files) {
        // A path refused here gets no "==" line on stdout, and the loop goes on with the next
        // file.
        if (const std::string why = Unreadable(path); !why.empty()) {
            std::fprintf(stderr, "moravel-exif: %s: %s\n", path.c_str(), why.c_str());
            exitStatus = 1;
            continue;
        }
        // A new object for each file, so no tags or status text carry over from the one before.
        moravel::TMetadataFile file(255);
        const bool read = file.ReadMetadata(path);
        // Called in its own statement after ReadMetadata, since the order in which printf's
        // arguments are evaluated is not fixed.
        const bool found = file.ExifFound();
        std::printf("== %s\n", path.c_str());
        if (status)
            std::printf("ReadMetadata: %s; ExifFound: %s; Status: %s\n",
                        read ? "true" : "false",
                        found ? "true" : "false",
                        file.StatusText.c_str());
        if (tags) {
            // Depends on the reader alone, not on read or found; without a reader the list is just
            // empty, with no "No EXIF data" line.
            if (const moravel::TExifReader* reader = file.ExifReader()) {
                int index = 0;
                for (const moravel::TTagEntry& e : reader->Tags()) {
                    // Name and text are escaped because a tab or line break inside them would
                    // split the columns or the entry.
                    std::printf("%d\t%d\t0x%04X\t%s\t%u\t%s\n",
                                index++,
                                static_cast<int>(e.Origin),
                                e.TagNumber,
                                Escaped(e.TagName).c_str(),
                                static_cast<unsigned>(e.ValueType),
                                Escaped(e.Text).c_str());
                }
            }
        } else if (read && found) {
            std::printf("%s\n", WithNewlines(file.ExifReader()->OverlaySummary()).c_str());
        } else {
            std::printf("No EXIF data\n");
        }
    }
    std::fflush(stdout);
    // 1 if at least one path was unreadable; a file without EXIF data leaves it at 0.
    return exitStatus;
}
