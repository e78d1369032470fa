// Writes journal entries in the journal's export format, for systemd-journal-remote to make
// journal files of for the benchmarks: the fields a service's entry carries on a real machine
// (about twenty), a few services, a boot change now and then, a message of a few words.
//   genjournal <entries> [seed] > entries.export
// The same seed gives the same bytes.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Prints made-up journal records to standard output, each a run of NAME=value lines closed by a
// blank one. One seeded generator drives the whole run, so an added or moved draw in the loop
// changes the bytes that follow. Records collect in a string that goes out in blocks of about 1
// MiB, with the remainder written after the loop.
struct Service {
    const char* identifier;
    const char* unit;
    int pid;
};

// A null unit marks the kernel's own messages: such a record gets the kernel transport and no
// process or unit fields.
const Service kServices[] = {
    {"sshd", "ssh.service", 812},
    {"CRON", "cron.service", 633},
    {"nginx", "nginx.service", 1402},
    {"systemd", "init.scope", 1},
    {"kernel", nullptr, 0},
    {"postfix/smtpd", "postfix@-.service", 2210},
    {"dbus-daemon", "dbus.service", 540},
    {"app-worker", "app-worker.service", 3318},
};
const char* const kWords[] = {"accepted", "connection", "from",     "session", "opened",
                              "closed",   "user",       "request",  "timeout", "retrying",
                              "started",  "finished",   "database", "cache",   "queue"};
const char* const kBoots[] = {"6b0f32d8e8a84a6c9c31b9c0f08f3a11",
                              "9a4c1e5d2b3f4e6a8b7c6d5e4f3a2b1c",
                              "0fedcba987654321fedcba9876543210"};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: genjournal <entries> [seed] > entries.export\n", stderr);
        return 2;
    }
    // Text that is no number counts as 0 here; the run then writes nothing and still returns 0.
    const long long entries = std::atoll(argv[1]);
    std::mt19937_64 random(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 34);
    unsigned long long realtime = 1'700'000'000'000'000ULL;
    unsigned long long monotonic = 5'000'000;
    int boot = 0;
    std::string out;
    out.reserve(1 << 20);
    for (long long i = 0; i < entries; ++i) {
        // Microseconds, from 1 to 2,000,000, so entries lie about a second apart on average and
        // the realtime clock rises with each one.
        const unsigned long long step = 1 + random() % 2'000'000;
        realtime += step;
        monotonic += step;
        // About one entry in 400,000 moves to the next boot ID, wrapping from 2 to 0 over the
        // three in kBoots. Only the monotonic clock restarts; realtime runs on.
        if (random() % 400'000 == 0) { // a reboot
            boot = (boot + 1) % 3;
            monotonic = 5'000'000;
        }
        const Service& service = kServices[random() % (sizeof kServices / sizeof *kServices)];
        std::string message;
        const int words = 3 + int(random() % 10);
        for (int w = 0; w < words; ++w) {
            if (w)
                message += ' ';
            message += kWords[random() % (sizeof kWords / sizeof *kWords)];
        }
        message += " id=" + std::to_string(random() % 1'000'000);
        char head[1024];
        std::snprintf(head, sizeof head,
                      "__REALTIME_TIMESTAMP=%llu\n__MONOTONIC_TIMESTAMP=%llu\n_BOOT_ID=%s\n"
                      "_MACHINE_ID=3c1f0e2d4b5a69788796a5b4c3d2e1f0\n_HOSTNAME=server1\n"
                      "PRIORITY=%d\nSYSLOG_FACILITY=3\n_TRANSPORT=%s\n",
                      realtime, monotonic, kBoots[boot], int(random() % 8),
                      service.unit ? "syslog" : "kernel");
        out += head;
        out += "SYSLOG_IDENTIFIER=";
        out += service.identifier;
        out += '\n';
        // The test also keeps a null unit away from %s. _COMM is cut at 15 characters, as the
        // kernel does with process names.
        if (service.unit) {
            std::snprintf(head, sizeof head,
                          "_PID=%d\n_UID=0\n_GID=0\n_COMM=%.15s\n_EXE=/usr/sbin/%s\n"
                          "_CMDLINE=/usr/sbin/%s -D\n_SYSTEMD_UNIT=%s\n"
                          "_SYSTEMD_CGROUP=/system.slice/%s\n_SYSTEMD_SLICE=system.slice\n"
                          "_CAP_EFFECTIVE=1ffffffffff\n",
                          service.pid, service.identifier, service.identifier, service.identifier,
                          service.unit, service.unit);
            out += head;
        }
        // The empty line ends the record in the export format; without it the next entry's fields
        // would join this one.
        out += "MESSAGE=" + message + "\n\n";
        if (out.size() >= (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
