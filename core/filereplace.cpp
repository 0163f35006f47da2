/*
 * Writes a file under a temporary name and renames it over the target once its bytes are on disk.
 * A caller begins, writes through the stream, then finishes or abandons; replaceFile runs that
 * sequence for one block of memory. The FileReplacement carries the names, the stream and the
 * first error through the steps.
 */
#include "core/filereplace.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<uint32_t> g_temporaryCounter{0};

void noteError(FileReplacement& r)
{
    // Only the first failure is kept, and a zero errno becomes EIO so a noted failure is nonzero.
    if (r.error == 0) r.error = errno ? errno : EIO;
}

}  // namespace

bool beginFileReplacement(FileReplacement& r, const char* path)
{
    r = FileReplacement();
    if (!path || !path[0]) {
        r.error = ENOENT;
        return false;
    }
    r.target = path;
    // Same folder as the target, so that the rename stays on its file system.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For "a.dat" this gives a name like "a.dat.1234.0.tmp": the process id separates
        // processes, the counter separates threads. O_EXCL makes a name already taken fail with
        // EEXIST, and the next number is tried.
        r.temporary = r.target + "." + std::to_string((long)getpid()) + "." +
                      std::to_string(g_temporaryCounter.fetch_add(1)) + ".tmp";
        int fd = open(r.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            noteError(r);
            r.temporary.clear();
            return false;
        }
        r.file = fdopen(fd, "wb+");
        if (!r.file) {
            // Noted before close and unlink, which may change errno.
            noteError(r);
            close(fd);
            unlink(r.temporary.c_str());
            r.temporary.clear();
            return false;
        }
        return true;
    }
    r.error = EEXIST;
    r.temporary.clear();
    return false;
}

void abandonFileReplacement(FileReplacement& r)
{
    if (r.file) std::fclose(r.file);
    r.file = nullptr;
    if (!r.temporary.empty()) unlink(r.temporary.c_str());
    r.temporary.clear();
}

bool finishFileReplacement(FileReplacement& r, bool complete)
{
    if (!r.file) return false;
    bool ok = complete;
    if (ok && std::fflush(r.file) != 0) ok = false;
    if (ok && std::ferror(r.file)) {
        errno = EIO;
        ok = false;
    }
    // fsync covers only what the kernel already holds, so the stream is flushed first.
    if (ok && fsync(fileno(r.file)) != 0) ok = false;
    if (!ok) {
        noteError(r);
        abandonFileReplacement(r);
        return false;
    }
    FILE* f = r.file;
    // fclose ends the stream even when it fails, so the pointer is dropped first. A failed close
    // skips the rename.
    r.file = nullptr;
    if (std::fclose(f) != 0 || std::rename(r.temporary.c_str(), r.target.c_str()) != 0) {
        noteError(r);
        unlink(r.temporary.c_str());
        r.temporary.clear();
        return false;
    }
    r.temporary.clear();
    return true;
}

bool replaceFile(const char* path, const void* data, size_t size, int* error)
{
    FileReplacement r;
    bool ok = beginFileReplacement(r, path);
    if (ok) {
        // Cleared so that a short write does not record an older error.
        errno = 0;
        if (size != 0 && std::fwrite(data, 1, size, r.file) != size) {
            noteError(r);
            ok = false;
        }
        ok = finishFileReplacement(r, ok);
    }
    if (error) *error = r.error;
    return ok;
}

std::string fileReplacementErrorText(int error)
{
    if (error == 0) return "not written";
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = (char)std::tolower((unsigned char)text[0]);
    return text;
}
