// Preloaded into a fault-matrix client (LD_PRELOAD) to kill it in the middle
// of saving its offline files: the new content is written to a temporary file
// and the process dies with SIGKILL just before the rename (or link) that
// would commit it, on the N-th save of a file named "offline_*.json" since
// the process started — or since the client called faultMatrixHandedIn(),
// when FAULT_MATRIX_KILL_AFTER_HAND_IN is set. N comes from
// FAULT_MATRIX_KILL_AT_SAVE; without it the calls pass through untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> g_commits{0};
std::atomic<bool> g_handedIn{false};

bool isOfflineFile(const char* path)
{
    if (!path)
        return false;
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const size_t length = strlen(name);
    return strncmp(name, "offline_", 8) == 0 && length > 5 && strcmp(name + length - 5, ".json") == 0;
}

// Called with the target of every commit-like call.
void maybeDie(const char* target)
{
    static const int killAt = [] {
        const char* value = getenv("FAULT_MATRIX_KILL_AT_SAVE");
        return value ? atoi(value) : 0;
    }();
    static const bool afterHandIn = getenv("FAULT_MATRIX_KILL_AFTER_HAND_IN") != nullptr;
    if (killAt <= 0 || !isOfflineFile(target) || (afterHandIn && !g_handedIn))
        return;
    if (g_commits.fetch_add(1) + 1 != killAt)
        return;
    static const char message[] = "fault-matrix: SIGKILL while saving an offline file\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    kill(getpid(), SIGKILL);
}

template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

// Looked up by the client (dlsym) once the answers are handed in.
__attribute__((visibility("default"))) void faultMatrixHandedIn()
{
    g_handedIn = true;
}

int rename(const char* oldPath, const char* newPath)
{
    maybeDie(newPath);
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(oldPath, newPath);
}

int renameat(int oldDir, const char* oldPath, int newDir, const char* newPath)
{
    maybeDie(newPath);
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(oldDir, oldPath, newDir, newPath);
}

int renameat2(int oldDir, const char* oldPath, int newDir, const char* newPath, unsigned int flags)
{
    maybeDie(newPath);
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return real(oldDir, oldPath, newDir, newPath, flags);
}

// Qt links its unnamed temporary file to the target name when none exists
// yet (the commit of a first save); otherwise that link fails and a rename of
// a named copy commits, so only the first kind counts here.
int linkat(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags)
{
    if (faccessat(newDir, newPath, F_OK, 0) != 0)
        maybeDie(newPath);
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return real(oldDir, oldPath, newDir, newPath, flags);
}

} // extern "C"
