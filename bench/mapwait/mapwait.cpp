// murmex-mapwait: starts a program and times it until its first top-level window is mapped and first drawn,
// then (optionally after an idle pause) reads its memory and ends it.
//
//   murmex-mapwait [--title TEXT] [--settle-ms N] [--timeout-ms N] [--close-after-ms N] [--keep-stdout]
//                  [--content] -- PROGRAM [ARGS...]
//
// Prints one line of key=value pairs on stdout:
//   spawn=<CLOCK_MONOTONIC seconds at spawn> map_ms=<exec to MapNotify> paint_ms=<exec to first damage>
//   content_ms=<with --content: exec to the damage after which the window shows its content, -1 when it did not
//   within 5 s of the map>
//   pss_kb=<process> dirty_kb=<its private dirty pages> tree_pss_kb=<process and its descendants>
//   rss_kb=<process> webengine=<0|1> qt_sharers=<other processes mapping QtCore>
//   close_ms=<from the window manager's close request to the process's end; -1 when it did not end in 20 s>
// PSS shares each library page among every process that maps it, so it falls while other Qt programs run;
// private dirty pages (heap, stacks, written data) and RSS do not depend on them.
// Exit status 0 on success, 2 when the program ended or timed out before its window was mapped.
//
// The window is recognised by _NET_WM_PID (and, with --title, by its name), so helper windows of other
// clients and of the window manager never count. Polling tools such as `xdotool search --sync` wake every
// 500 ms; this listener reacts to the server's own events.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Options {
    std::optional<std::string> title;
    int settleMs = -1;
    int timeoutMs = 30000;
    int closeAfterMs = -1;
    bool keepStdout = false;
    bool content = false;
    std::vector<char *> command;
};

// Whether the window's pixels hold its content: a first damage may only clear the window to one colour (or
// draw a frame without its widgets), while drawn text and controls bring many shades at once. Every fourth
// pixel of every fourth row is enough to tell, and cheap enough not to delay the events behind it.
bool showsContent(Display *display, Window window)
{
    constexpr std::size_t shades = 16;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage *image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                              ZPixmap);
    if (!image)
        return false;
    std::set<unsigned long> seen;
    for (int y = 0; y < image->height && seen.size() < shades; y += 4) {
        for (int x = 0; x < image->width && seen.size() < shades; x += 4)
            seen.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return seen.size() >= shades;
}

[[noreturn]] void usage()
{
    std::fprintf(
        stderr,
        "usage: murmex-mapwait [--title TEXT] [--settle-ms N] [--timeout-ms N] [--close-after-ms N] [--keep-stdout]\n"
        "                      [--content] -- PROGRAM [ARGS...]\n");
    std::exit(64);
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--keep-stdout") {
            options.keepStdout = true;
            continue;
        }
        if (arg == "--content") {
            options.content = true;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        if (arg == "--title")
            options.title = argv[++i];
        else if (arg == "--settle-ms")
            options.settleMs = std::atoi(argv[++i]);
        else if (arg == "--timeout-ms")
            options.timeoutMs = std::atoi(argv[++i]);
        else if (arg == "--close-after-ms")
            options.closeAfterMs = std::atoi(argv[++i]);
        else
            usage();
    }
    for (; i < argc; ++i)
        options.command.push_back(argv[i]);
    if (options.command.empty())
        usage();
    options.command.push_back(nullptr);
    return options;
}

std::optional<long> windowPid(Display *display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && count == 1 && format == 32)
        pid = long(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

std::string windowName(Display *display, Window window, Atom netNameAtom, Atom utf8Atom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, netNameAtom, 0, 1024, False, utf8Atom, &type, &format, &count, &after, &data)
            == Success
        && data && format == 8)
        name.assign(reinterpret_cast<char *>(data), count);
    if (data)
        XFree(data);
    if (name.empty()) {
        char *legacy = nullptr;
        if (XFetchName(display, window, &legacy) && legacy) {
            name = legacy;
            XFree(legacy);
        }
    }
    return name;
}

// One smaps_rollup field in kB, or -1 when the process is gone.
long smapsField(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

std::map<pid_t, pid_t> parentsOfAll()
{
    std::map<pid_t, pid_t> parents;
    DIR *proc = opendir("/proc");
    if (!proc)
        return parents;
    while (dirent *entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The command name may hold blanks and parentheses; the fields after its last ')' are fixed.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[pid] = parent;
    }
    closedir(proc);
    return parents;
}

long treePss(pid_t root)
{
    const auto parents = parentsOfAll();
    std::set<pid_t> tree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto &[pid, parent] : parents) {
            if (tree.count(parent) && !tree.count(pid)) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    long total = 0;
    for (pid_t pid : tree) {
        const long pss = smapsField(pid, "Pss");
        if (pss > 0)
            total += pss;
    }
    return total;
}

bool mapsLibrary(pid_t pid, const char *name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(name) != std::string::npos)
            return true;
    }
    return false;
}

// Other processes that map QtCore share its pages, and with them the PSS of every Qt program.
int otherQtProcesses(pid_t self)
{
    int count = 0;
    for (const auto &[pid, parent] : parentsOfAll()) {
        if (pid != self && mapsLibrary(pid, "libQt6Core"))
            ++count;
    }
    return count;
}

void endProcessGroup(pid_t pid)
{
    kill(-pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            // Helpers of the program (web-engine processes) may outlive it by a moment.
            kill(-pid, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// What a window manager sends when the user closes a window: WM_DELETE_WINDOW, which the program answers.
void requestClose(Display *display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Milliseconds from now until the process ends, or -1 after 20 s.
double waitForEnd(pid_t pid)
{
    const double start = monotonicSeconds();
    while (monotonicSeconds() - start < 20.0) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return (monotonicSeconds() - start) * 1000.0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
}

// Windows of other clients may be gone by the time a request about them arrives; that is no failure here.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "murmex-mapwait: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(ignoreXError);
    const Window root = DefaultRootWindow(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom netNameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8Atom = XInternAtom(display, "UTF8_STRING", False);
    int damageEvent = 0, damageError = 0;
    const bool haveDamage = XDamageQueryExtension(display, &damageEvent, &damageError);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.keepStdout)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that helper processes it starts are ended with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    const double spawned = monotonicSeconds();
    pid_t pid = 0;
    const int spawnError = posix_spawnp(&pid, options.command[0], &actions, &attributes, options.command.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) {
        std::fprintf(stderr, "murmex-mapwait: cannot start %s\n", options.command[0]);
        XCloseDisplay(display);
        return 1;
    }

    std::set<Window> candidates;
    Window target = None;
    double mappedAt = 0, paintedAt = 0, contentAt = 0;
    const double deadline = spawned + options.timeoutMs / 1000.0;
    // After the map, wait at most this long for the first drawing.
    double paintDeadline = 0;

    auto consider = [&](Window window) {
        if (target != None || !candidates.count(window))
            return;
        const auto owner = windowPid(display, window, pidAtom);
        if (!owner || *owner != pid)
            return;
        if (options.title && windowName(display, window, netNameAtom, utf8Atom) != *options.title)
            return;
        target = window;
        mappedAt = monotonicSeconds();
        paintDeadline = mappedAt + 5.0;
    };

    int status = 0;
    bool exited = false;
    while (true) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            const double now = monotonicSeconds();
            if (event.type == CreateNotify && event.xcreatewindow.parent == root
                && !event.xcreatewindow.override_redirect) {
                const Window window = event.xcreatewindow.window;
                candidates.insert(window);
                XSelectInput(display, window, StructureNotifyMask);
                if (haveDamage)
                    XDamageCreate(display, window, XDamageReportNonEmpty);
                XWindowAttributes attributes{};
                // It may have been mapped before our selection reached the server.
                if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped)
                    consider(window);
            } else if (event.type == MapNotify && event.xmap.event == event.xmap.window) {
                consider(event.xmap.window);
            } else if (haveDamage && event.type == damageEvent + XDamageNotify) {
                const auto &damage = reinterpret_cast<const XDamageNotifyEvent &>(event);
                XDamageSubtract(display, damage.damage, None, None);
                if (target != None && damage.drawable == target) {
                    if (paintedAt == 0)
                        paintedAt = now;
                    if (options.content && contentAt == 0 && showsContent(display, target))
                        contentAt = now;
                }
            }
        }
        const double now = monotonicSeconds();
        const bool drawn = options.content ? contentAt != 0 : paintedAt != 0;
        if (target != None && (drawn || !haveDamage || now > paintDeadline))
            break;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        if (now > deadline)
            break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 5);
    }

    if (target == None) {
        if (exited)
            std::fprintf(stderr, "murmex-mapwait: %s ended before mapping a window (%s %d)\n", options.command[0],
                         WIFSIGNALED(status) ? "signal" : "exit status",
                         WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        else
            std::fprintf(stderr, "murmex-mapwait: no window of %s within %d ms\n", options.command[0], options.timeoutMs);
        if (!exited)
            endProcessGroup(pid);
        XCloseDisplay(display);
        return 2;
    }

    std::printf("spawn=%.6f map_ms=%.3f paint_ms=%.3f", spawned, (mappedAt - spawned) * 1000.0,
                paintedAt != 0 ? (paintedAt - spawned) * 1000.0 : -1.0);
    if (options.content)
        std::printf(" content_ms=%.3f", contentAt != 0 ? (contentAt - spawned) * 1000.0 : -1.0);
    if (options.settleMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options.settleMs));
        std::printf(" pss_kb=%ld dirty_kb=%ld tree_pss_kb=%ld rss_kb=%ld webengine=%d qt_sharers=%d",
                    smapsField(pid, "Pss"), smapsField(pid, "Private_Dirty"), treePss(pid), smapsField(pid, "Rss"),
                    mapsLibrary(pid, "libQt6WebEngine") ? 1 : 0, otherQtProcesses(pid));
    }
    if (options.closeAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options.closeAfterMs));
        requestClose(display, target);
        const double closeMs = waitForEnd(pid);
        std::printf(" close_ms=%.3f\n", closeMs);
        // Helpers it started (the audio probe) share its process group.
        kill(-pid, SIGKILL);
        if (closeMs < 0)
            waitpid(pid, nullptr, 0);
        XCloseDisplay(display);
        return 0;
    }
    std::printf("\n");
    std::fflush(stdout);
    endProcessGroup(pid);
    XCloseDisplay(display);
    return 0;
}
