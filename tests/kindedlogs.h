/*
 * Produces synthetic log lines whose true message kind is known, and scores how well message
 * patterns recover those kinds. Styles builds the catalogue: for each style a header function and
 * a weighted list of message functions, which take any random values from the Rng handed to them.
 * Generate draws lines from one style and GenerateMix from many, and both record where the message
 * starts and the index of its kind. GroupLines and GroupDetected feed such lines to a pattern
 * collector, the first by the recorded start, the second by a detected format. AccuracyOf pairs
 * patterns with kinds by position, so its table must come from the same lines in the same order.
 */
#pragma once

// Logs whose kinds of message are known: each line is written from one of a style's message
// kinds, and the generator says which. The styles imitate the shapes of common logs (a system's
// daemons, a distributed file system's block traffic, SSH, the kernel, a phone's system log, a
// Windows servicing log, web applications, JSON lines, a supercomputer's RAS log, a proxy
// client, a coordination service, a data-processing job, a web server's error log, a cloud
// controller), written for these tests: values are drawn the way real logs draw them (a few
// users most of the time, addresses and ids without end, words of a free-text reason), and the
// kinds include the hard cases: kinds that differ in one constant word, kinds whose variable
// parts hold the same values, variables that are plain words, free text of any length, lists.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/logs/lineparser.h"
#include "analysis/messagepatterns.h"

namespace kindedlogs {

// Reduces raw engine output by hand, with remainders and plain arithmetic, instead of using the
// standard distributions, whose algorithms are left to each library. One object is passed through
// header and message alike, so adding or removing a single draw shifts all the values drawn after
// it, in that line and in the following ones.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t Next() { return engine_(); }
    // A whole number in [low, high].
    long long Int(long long low, long long high) {
        // Both ends are included: Int(2, 3) takes the remainder by 2, which is 0 or 1, and returns
        // 2 or 3. `high` must not be below `low`: with high equal to low - 1 the divisor would be
        // zero.
        return low + (long long)(Next() % std::uint64_t(high - low + 1));
    }
    // The remainder is one of 0 to 999999, so Chance(0.8) holds for 800000 of the million values.
    // A `p` of 0 never holds and a `p` of 1 always does. One draw is used either way, so changing
    // a probability doesn't shift the draws that follow unless the two outcomes draw differently.
    bool Chance(double p) { return double(Next() % 1000000) < p * 1000000.0; }
    // An index in [0, n), the lower ones far more often (Zipf-like).
    std::size_t Skewed(std::size_t n) {
        // Index i has weight 1/(i+1), so the total is the harmonic sum of n. For n = 3 it is 1 +
        // 0.5 + 0.333 = 1.833, which gives index 0 about 55 percent of the draws. `n` must be at
        // least 1: with 0 no weight exists and the final n - 1 wraps round to a huge index.
        double total = 0;
        for (std::size_t i = 0; i < n; ++i)
            total += 1.0 / double(i + 1);
        // Scales one draw to a point in [0, total), which the loop below then walks down. With n =
        // 3 and a fraction of 0.6 the point is 1.1: taking off 1 leaves 0.1, taking off 0.5 leaves
        // -0.4, so index 1 is returned.
        double at = double(Next() % 1000000) / 1000000.0 * total;
        for (std::size_t i = 0; i < n; ++i) {
            at -= 1.0 / double(i + 1);
            if (at <= 0)
                return i;
        }
        // Reached only when rounding leaves a sliver of `at` after the last weight has been taken
        // off. The last index is the one that sliver belongs to.
        return n - 1;
    }
    // Uniform choice, returned as a reference into `items`, which must not be empty. Many message
    // functions pass a temporary vector: that one lives until the end of the full expression, so
    // the text may be joined on in the same expression, but the reference must not be kept for a
    // later statement.
    template <typename T> const T& Pick(const std::vector<T>& items) {
        return items[std::size_t(Next() % items.size())];
    }
    // The order of the list sets the frequencies, the first item being the commonest. Of six names
    // the first gets 1/2.45, about 41 percent, and the last about 7 percent, so reordering a list
    // changes which value dominates the logs.
    template <typename T> const T& PickSkewed(const std::vector<T>& items) {
        return items[Skewed(items.size())];
    }
    // Uses one draw per digit and keeps leading zeros, so the length is exactly `digits`; a
    // negative count is clamped to an empty string. A short result may hold digits alone or
    // letters alone, such as "10" or "fe", so one field can look like a number in one line and
    // like a word in the next.
    std::string Hex(int digits, bool upper = false) {
        const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        std::string text(std::size_t(std::max(digits, 0)), '0');
        for (char& digit : text)
            digit = alphabet[Next() % 16];
        return text;
    }
    std::string Num(long long low, long long high) { return std::to_string(Int(low, high)); }
    // Puts zeros in front until the text is `width` long and never cuts: Pad(7, 2) is "07" and
    // Pad(123, 2) stays "123". It is meant for values from zero up, since a minus sign would end
    // up behind the zeros.
    std::string Pad(long long value, int width) {
        std::string text = std::to_string(value);
        while (int(text.size()) < width)
            text = "0" + text;
        return text;
    }
    // Half of the addresses share the private first number 10, and the others start with 11 to
    // 223, below the multicast range that begins at 224. The last number runs from 1 to 254,
    // leaving out 0 and 255. The share in one network makes the leading part of an address repeat
    // while the whole value hardly does.
    std::string Ip() {
        if (Chance(0.5))
            return "10." + Num(0, 255) + "." + Num(0, 255) + "." + Num(1, 254);
        return Num(11, 223) + "." + Num(0, 255) + "." + Num(0, 255) + "." + Num(1, 254);
    }
    std::string Port() { return Num(1024, 65535); }
    // Five groups of 8, 4, 4, 4 and 12 hex digits. The third group is a fixed 4 and three drawn
    // digits, the place where a random UUID carries its version, which makes 36 characters with
    // the four dashes.
    std::string Uuid() {
        return Hex(8) + "-" + Hex(4) + "-4" + Hex(3) + "-" + Hex(4) + "-" + Hex(12);
    }

private:
    // The whole state of the generator: its seed and the number of draws made so far decide what
    // comes next. Copying an Rng would repeat the same values in both copies, which is why the
    // functions here take it by reference.
    std::mt19937_64 engine_;
};

// A pool of values drawn with a skew: a few of them most of the time.
inline std::vector<std::string> NamePool(Rng& rng, std::vector<std::string> fixed, int generated) {
    // Joined at random these give lower-case words without digits or punctuation, so a generated
    // user name can't be told from an ordinary word of a message by its characters.
    static const std::vector<std::string> syllables = {
        "ka",  "lo", "mi", "ra",  "ten", "vo", "sa",  "dre", "bo",  "ni",
        "ful", "ge", "an", "tor", "le",  "py", "qua", "zen", "mar", "cy"};
    // The generated names go behind the fixed ones, so PickSkewed favours the fixed names. With 9
    // fixed and 300 generated the weights add up to about 6.31: the first name gets some 16
    // percent of the draws and the nine fixed ones together some 45 percent. A name built twice
    // stays in the list twice and simply has both weights.
    for (int i = 0; i < generated; ++i) {
        std::string name;
        const int parts = int(rng.Int(2, 3));
        for (int k = 0; k < parts; ++k)
            name += rng.Pick(syllables);
        fixed.push_back(name);
    }
    return fixed;
}

// The index of a Kind in its style's list is the ground truth that the generators report, not its
// name. Inserting or reordering kinds therefore renumbers the truth, and it also changes which
// kinds GenerateMix takes first.
struct Kind {
    std::string name;
    // Called once per line with the generator that also made the header. It must own what it uses,
    // since it runs long after Styles has returned.
    std::function<std::string(Rng&)> message;
    // Relative to the sum over the style, which need not be 1. Generate uses it; GenerateMix
    // ignores it and draws by the position in its own list.
    double weight = 1.0;
};

// A style needs at least one kind, because Generate always picks one. What `header` returns is put
// in front of the message unchanged, so any separating blank, bar or bracket has to be part of the
// header itself.
struct Style {
    std::string name;
    // `line` is the index of the line from 0, which the clocks are computed from; other varying
    // header parts may be drawn. The header doesn't learn which kind follows, so nothing in it
    // gives the kind away.
    std::function<std::string(Rng&, long long line)> header; // what stands before the message
    std::vector<Kind> kinds;
};

// One generated line: its text, where its message starts, and its kind (an index into the
// style's kinds, or into all kinds of a mix).
struct Line {
    // Header and message joined, with no line end added.
    std::string text;
    // An offset in bytes into `text`, equal to the length of the header. It is 0 for a style with
    // an empty header, where the whole line is the message.
    std::size_t messageStart = 0;
    int kind = 0;
};

// Takes a count of months from 0 upwards and wraps after December: 2 is "Mar" and 14 is "Mar"
// again. The pointer is to static text, so callers may keep it.
inline const char* Month(long long i) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return months[i % 12];
}

// Time of day advancing with the line, so that headers look like a log's.
inline std::string Clock(long long line, const char* fractionSeparator = nullptr) {
    const long long seconds = 8 * 3600 + line / 7;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (seconds / 3600) % 24,
                  (seconds / 60) % 60, seconds % 60);
    // Copies the time before the buffer is used again for the fraction.
    std::string clock = text;
    if (fractionSeparator) {
        std::snprintf(text, sizeof text, "%s%03lld", fractionSeparator, (line * 37) % 1000);
        clock += text;
    }
    return clock;
}

inline std::string SyslogHeader(Rng& rng, long long line, const std::string& host,
                                const std::string& program) {
    // The day is padded with a blank to two places, as in "Mar  1", so a header holds one or two
    // blanks after the month depending on the day.
    char day[8];
    std::snprintf(day, sizeof day, "%2lld", 1 + (line / 50000) % 28);
    // The process number is drawn anew for each line, so two lines of the same program rarely
    // share one. Months start at index 2, March.
    return std::string(Month(line / 1400000 + 2)) + " " + day + " " + Clock(line) + " " + host +
           " " + program + "[" + rng.Num(300, 32000) + "]: ";
}

// Each block below builds one style and moves it into the list. The message functions capture by
// copy, both the small lists and the helper lambdas such as `block` or `user`, because they
// outlive this call; capturing by reference would leave them pointing at dead locals. The order of
// the styles is part of the result, since GenerateMix walks them in turn.
inline std::vector<Style> Styles(std::uint64_t seed = 1) {
    // This generator serves only to build the user names, apart from the one that later draws the
    // lines. Another seed thus changes the generated names and leaves the rest of the catalogue as
    // it is.
    Rng pools(seed * 7919 + 17);
    // Shared pointers let many closures hold the same pool at the cost of a pointer; captured by
    // value, each of them would carry its own copy of 309 strings.
    const auto users = std::make_shared<std::vector<std::string>>(NamePool(
        pools, {"root", "admin", "test", "oracle", "ubuntu", "guest", "postgres", "git", "user"},
        300));
    // A small pool against the large one above. With six names, drawn with a skew, the commonest
    // stands in about two of five places, so a variable part can look almost like constant text.
    const auto staff = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"alice", "bob", "carol", "dave", "erin", "frank"});
    const auto hosts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{
        "www.google.com", "clients4.google.com", "api.dropbox.com", "login.live.com",
        "outlook.office365.com", "cdn.example.net", "mail.example.org", "static.xx.fbcdn.net",
        "update.microsoft.com", "safebrowsing.googleapis.com", "github.com",
        "news.ycombinator.com"});
    std::vector<Style> styles;

    // The daemons of a system, in syslog's form.
    {
        // The pattern for all the blocks: name, header, then the kinds, each given as name,
        // message function and weight. The lists local to a block are copied into the closures
        // that use them, so the block may end before any line is made.
        Style s;
        s.name = "daemons";
        const std::vector<std::string> units = {
            "ssh.service",       "cron.service",        "apt-daily.service",
            "logrotate.service", "man-db.service",      "systemd-tmpfiles-clean.service",
            "fstrim.service",    "e2scrub_all.service", "motd-news.service",
            "user@1000.service", "session-42.scope"};
        // These values have from three to seven words, so a message built from them changes its
        // number of words although its kind stays the same.
        const std::vector<std::string> descriptions = {
            "Daily apt download activities",
            "Rotate log files",
            "Cleanup of Temporary Directories",
            "Discard unused blocks on filesystems",
            "Message of the Day",
            "Daily man-db regeneration",
            "Online ext4 Metadata Check for All Filesystems",
            "User Manager for UID 1000"};
        const std::vector<std::string> targets = {
            "Timers", "Paths", "Sockets", "Basic System", "Main User Target", "Shutdown"};
        const std::vector<std::string> commands = {
            "test -x /usr/sbin/anacron || ( cd / && run-parts --report /etc/cron.daily )",
            "/usr/lib/php/sessionclean", "command -v debian-sa1 > /dev/null && debian-sa1 1 1",
            "[ -x /usr/lib/sysstat/sa2 ] && /usr/lib/sysstat/sa2 -A"};
        const std::vector<std::string> ifaces = {"eth0", "ens3", "wlan0"};
        // The program is drawn without regard to the message, so a cron message may well stand
        // behind another daemon's name. The grouping has to rest on the message and can't borrow
        // help from the header.
        s.header = [](Rng& rng, long long line) {
            static const std::vector<std::string> programs = {"systemd", "CRON", "dhclient",
                                                              "postfix/smtpd", "ntpd"};
            return SyslogHeader(rng, line, "web01", rng.Pick(programs));
        };
        // The weights here add up to 24.6, so a kind of weight 3 makes about 122 lines in 1000 and
        // one of weight 0.3 about 12. "Started", "Starting" and "Stopped" open messages that are
        // otherwise a value and a full stop, which leaves one word to tell them apart.
        s.kinds = {
            {"started", [=](Rng& r) { return "Started " + r.PickSkewed(units) + "."; }, 3},
            {"starting", [=](Rng& r) { return "Starting " + r.PickSkewed(descriptions) + "..."; },
             3},
            {"stopped", [=](Rng& r) { return "Stopped " + r.PickSkewed(descriptions) + "."; }, 1},
            {"succeeded", [=](Rng& r) { return r.PickSkewed(units) + ": Succeeded."; }, 2},
            {"exited",
             [=](Rng& r) {
                 // The number and the word after the slash are drawn separately, so all six pairs
                 // occur. They are one kind nevertheless: a field with only two or three values
                 // must not be taken for constant text that splits it.
                 return r.PickSkewed(units) +
                        ": Main process exited, code=exited, status=" + r.Num(1, 3) + "/" +
                        (r.Chance(0.5) ? "FAILURE" : "INVALIDARGUMENT");
             },
             0.3},
            {"target", [=](Rng& r) { return "Reached target " + r.PickSkewed(targets) + "."; }, 1},
            {"cron-cmd",
             [=](Rng& r) {
                 // A command is free text with blanks, brackets and shell signs of its own, from
                 // one word to a dozen or so. The only fixed parts are the bracketed frame and
                 // CMD.
                 return "(" + r.PickSkewed(*users) + ") CMD (" + r.PickSkewed(commands) + ")";
             },
             2},
            {"cron-open",
             [=](Rng& r) {
                 return "pam_unix(cron:session): session opened for user " + r.PickSkewed(*staff) +
                        " by (uid=0)";
             },
             2},
            {"cron-close",
             [=](Rng& r) {
                 return "pam_unix(cron:session): session closed for user " + r.PickSkewed(*staff);
             },
             2},
            {"dhcp-request",
             [=](Rng& r) {
                 return "DHCPREQUEST for " + r.Ip() + " on " + r.Pick(ifaces) + " to " + r.Ip() +
                        " port 67";
             },
             1},
            {"dhcp-ack", [=](Rng& r) { return "DHCPACK of " + r.Ip() + " from " + r.Ip(); }, 1},
            {"dhcp-bound",
             [=](Rng& r) {
                 return "bound to " + r.Ip() + " -- renewal in " + r.Num(100, 4000) + " seconds.";
             },
             1},
            {"ntp-listen",
             [=](Rng& r) {
                 return "Listen normally on " + r.Num(2, 9) + " " + r.Pick(ifaces) + " " + r.Ip() +
                        ":123";
             },
             0.3},
            {"ntp-pool", [=](Rng& r) { return "Soliciting pool server " + r.Ip(); }, 0.5},
            {"smtp-from",
             [=](Rng& r) {
                 // The queue number comes first, so the message begins with a variable part; the
                 // removal message below starts in the same way.
                 return r.Hex(10, true) + ": from=<" + r.PickSkewed(*users) +
                        "@example.org>, size=" + r.Num(300, 90000) + ", nrcpt=" + r.Num(1, 4) +
                        " (queue active)";
             },
             1},
            {"smtp-removed", [=](Rng& r) { return r.Hex(10, true) + ": removed"; }, 1},
            {"smtp-connect",
             [=](Rng& r) { return "connect from " + r.PickSkewed(*hosts) + "[" + r.Ip() + "]"; },
             1},
            {"smtp-disconnect",
             [=](Rng& r) {
                 // The parts ehlo=1, mail=1, data=1 and quit=1 are constant although they look
                 // like fields, while rcpt and commands vary. The two varying counts are drawn
                 // apart and need not fit each other.
                 return "disconnect from " + r.PickSkewed(*hosts) + "[" + r.Ip() +
                        "] ehlo=1 mail=1 rcpt=" + r.Num(0, 2) +
                        " data=1 quit=1 commands=" + r.Num(4, 6);
             },
             1},
            {"smtp-lost",
             [=](Rng& r) {
                 // The conversion to std::string is needed because the text before it is a
                 // literal: two character pointers can't be joined with +. Where a std::string
                 // already stands on the left, as in the exit message above, the bare choice is
                 // enough.
                 return "lost connection after " + std::string(r.Chance(0.5) ? "AUTH" : "EHLO") +
                        " from unknown[" + r.Ip() + "]";
             },
             0.5},
        };
        styles.push_back(std::move(s));
    }

    // A distributed file system's block traffic.
    {
        Style s;
        s.name = "blocks";
        // Ten digits and nine digits are joined into a number of nineteen, with a minus sign half
        // of the time. The largest, 9000000000999999999, still fits a signed 64-bit integer, whose
        // limit is 9223372036854775807, so a reader may treat the id as a whole number.
        const auto block = [](Rng& r) {
            return "blk_" + std::string(r.Chance(0.5) ? "-" : "") + r.Num(1000000000, 9000000000) +
                   r.Num(100000000, 999999999);
        };
        // The literal zeros complete the widths: "_m_00" and four digits make a six-digit task
        // number, "part-0" and four digits a five-digit part. The two numbers are drawn
        // separately, so they usually differ within a path.
        const auto path = [](Rng& r) {
            return "/user/root/rand" + r.Num(1, 9) + "/_temporary/_task_" +
                   r.Num(200811092030, 200811092039) + "_0001_m_00" + r.Num(1000, 1999) +
                   "_0/part-0" + r.Num(1000, 1999);
        };
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> components = {
                "dfs.DataNode$PacketResponder", "dfs.FSNamesystem", "dfs.DataNode$DataXceiver",
                "dfs.DataBlockScanner", "dfs.FSDataset"};
            // This header has its time without colons, so they are taken out of the common clock:
            // 08:01:11 becomes 080111.
            std::string hhmmss = Clock(line);
            hhmmss.erase(std::remove(hhmmss.begin(), hhmmss.end(), ':'), hhmmss.end());
            return "0811" + r.Pad(9 + line / 2000000 % 20, 2) + " " + hhmmss + " " +
                   r.Num(10, 9000) + " INFO " + r.Pick(components) + ": ";
        };
        s.kinds = {
            {"receiving",
             [=](Rng& r) {
                 return "Receiving block " + block(r) + " src: /" + r.Ip() + ":" + r.Port() +
                        " dest: /" + r.Ip() + ":50010";
             },
             4},
            {"received",
             [=](Rng& r) {
                 return "Received block " + block(r) + " of size " + r.Num(1000, 67108864) +
                        " from /" + r.Ip();
             },
             4},
            {"responder",
             [=](Rng& r) {
                 return "PacketResponder " + r.Num(0, 2) + " for block " + block(r) +
                        " terminating";
             },
             4},
            {"stored",
             [=](Rng& r) {
                 return "BLOCK* NameSystem.addStoredBlock: blockMap updated: " + r.Ip() +
                        ":50010 is added to " + block(r) + " size " + r.Num(1000, 67108864);
             },
             4},
            {"allocate",
             [=](Rng& r) {
                 return "BLOCK* NameSystem.allocateBlock: " + path(r) + ". " + block(r);
             },
             1},
            {"deleting",
             [=](Rng& r) {
                 // Calling `block` twice draws two ids, so the block named first and the one at
                 // the end of the path differ.
                 return "Deleting block " + block(r) + " file /mnt/hadoop/dfs/data/current/subdir" +
                        r.Num(1, 60) + "/" + block(r);
             },
             2},
            {"verified", [=](Rng& r) { return "Verification succeeded for " + block(r); }, 1},
            {"served",
             [=](Rng& r) { return r.Ip() + ":50010 Served block " + block(r) + " to /" + r.Ip(); },
             1},
            {"serve-failed",
             [=](Rng& r) {
                 // The words follow the port with a colon and no blank, so the address and the
                 // first constant word form a single run of characters, unlike the served message,
                 // where a blank separates them.
                 return r.Ip() + ":50010:Got exception while serving " + block(r) + " to /" +
                        r.Ip() + ":";
             },
             0.5},
            {"transmitted",
             [=](Rng& r) {
                 return r.Ip() + ":50010:Transmitted block " + block(r) + " to /" + r.Ip() +
                        ":50010";
             },
             0.3},
            {"transfer",
             [=](Rng& r) {
                 return r.Ip() + ":50010 Starting thread to transfer block " + block(r) + " to " +
                        r.Ip() + ":50010";
             },
             0.3},
            {"write-exception",
             [=](Rng& r) {
                 return "writeBlock " + block(r) +
                        " received exception java.io.IOException: Connection reset by peer";
             },
             0.2},
            {"ask-delete",
             [=](Rng& r) {
                 // A list of one to six ids, all of the same kind. The blank goes before each id
                 // but the first, so the text has no trailing blank, and the number of words
                 // varies by up to five between lines that belong together.
                 std::string text = "BLOCK* ask " + r.Ip() + ":50010 to delete ";
                 const int n = int(r.Int(1, 6));
                 for (int i = 0; i < n; ++i)
                     text += (i ? " " : "") + block(r);
                 return text;
             },
             0.5},
            {"ask-replicate",
             [=](Rng& r) {
                 // Opens with the same words and address as the delete request above, up to "to
                 // replicate" in place of "to delete", and takes a single block where that one
                 // takes a list.
                 return "BLOCK* ask " + r.Ip() + ":50010 to replicate " + block(r) +
                        " to datanode(s) " + r.Ip() + ":50010";
             },
             0.3},
            {"delete-missing",
             [=](Rng& r) {
                 return "Unexpected error trying to delete block " + block(r) +
                        ". BlockInfo not found in volumeMap.";
             },
             0.1},
            {"timed-out",
             [=](Rng& r) { return "PendingReplicationMonitor timed out block " + block(r); }, 0.1},
            {"invalid-set",
             [=](Rng& r) {
                 return "BLOCK* NameSystem.delete: " + block(r) + " is added to invalidSet of " +
                        r.Ip() + ":50010";
             },
             1},
        };
        styles.push_back(std::move(s));
    }

    // An SSH daemon under attack and in use.
    {
        Style s;
        s.name = "ssh";
        // Host and program are fixed here, so the date, the time and the process number are what
        // varies before the message.
        s.header = [](Rng& r, long long line) { return SyslogHeader(r, line, "gate", "sshd"); };
        const auto user = [=](Rng& r) { return r.PickSkewed(*users); };
        // The weights add up to 32.65. The frequent kinds have 3 or 4, about a tenth of the lines
        // each, while the one of weight 0.05 comes up about 15 times in 10000 lines. A short run
        // may therefore lack the rare kinds altogether or show them once.
        s.kinds = {
            {"accepted-password",
             [=](Rng& r) {
                 return "Accepted password for " + r.PickSkewed(*staff) + " from " + r.Ip() +
                        " port " + r.Port() + " ssh2";
             },
             1},
            {"accepted-key",
             [=](Rng& r) {
                 // The letters in the middle are outside the hex alphabet, so the fingerprint is a
                 // mixed token of 32 characters and not a plain hex number.
                 return "Accepted publickey for " + r.PickSkewed(*staff) + " from " + r.Ip() +
                        " port " + r.Port() + " ssh2: RSA SHA256:" + r.Hex(20) + "Xq" + r.Hex(10);
             },
             1},
            {"failed-password",
             [=](Rng& r) {
                 // Only two names occur here, and one of them four times in five. The next kind
                 // has the same text with "invalid user" put in before the name, and its pool
                 // holds these two names as well, so the values don't separate the kinds, only the
                 // two extra words do.
                 return "Failed password for " + std::string(r.Chance(0.8) ? "root" : "admin") +
                        " from " + r.Ip() + " port " + r.Port() + " ssh2";
             },
             4},
            {"failed-invalid",
             [=](Rng& r) {
                 return "Failed password for invalid user " + user(r) + " from " + r.Ip() +
                        " port " + r.Port() + " ssh2";
             },
             3},
            {"invalid-user",
             [=](Rng& r) {
                 return "Invalid user " + user(r) + " from " + r.Ip() + " port " + r.Port();
             },
             3},
            {"userauth-invalid",
             [=](Rng& r) {
                 return "input_userauth_request: invalid user " + user(r) + " [preauth]";
             },
             3},
            {"auth-failure",
             [=](Rng& r) {
                 // The text ends at the address. The kind that follows repeats it to the letter
                 // and adds a user field after two blanks, so one message is the beginning of
                 // another and yet a separate kind.
                 return "pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 "
                        "tty=ssh "
                        "ruser= rhost=" +
                        r.Ip();
             },
             3},
            {"auth-failure-user",
             [=](Rng& r) {
                 return "pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 "
                        "tty=ssh "
                        "ruser= rhost=" +
                        r.Ip() + "  user=" + (r.Chance(0.9) ? "root" : "admin");
             },
             2},
            {"check-pass",
             [](Rng&) { return std::string("pam_unix(sshd:auth): check pass; user unknown"); }, 2},
            {"session-opened",
             [=](Rng& r) {
                 return "pam_unix(sshd:session): session opened for user " + r.PickSkewed(*staff) +
                        " by (uid=0)";
             },
             1},
            {"session-closed",
             [=](Rng& r) {
                 return "pam_unix(sshd:session): session closed for user " + r.PickSkewed(*staff);
             },
             1},
            {"received-disconnect",
             [=](Rng& r) {
                 return "Received disconnect from " + r.Ip() + " port " + r.Port() +
                        ":11: Bye Bye [preauth]";
             },
             2},
            {"disconnected",
             [=](Rng& r) {
                 return "Disconnected from " + r.Ip() + " port " + r.Port() + " [preauth]";
             },
             2},
            {"closed-preauth",
             [=](Rng& r) {
                 return "Connection closed by " + r.Ip() + " port " + r.Port() + " [preauth]";
             },
             2},
            {"reverse-mapping",
             [=](Rng& r) {
                 return "reverse mapping checking getaddrinfo for " + r.PickSkewed(*hosts) + " [" +
                        r.Ip() + "] failed - POSSIBLE BREAK-IN ATTEMPT!";
             },
             1},
            {"no-identification",
             [=](Rng& r) { return "Did not receive identification string from " + r.Ip(); }, 0.5},
            {"too-many",
             [=](Rng& r) {
                 return "error: maximum authentication attempts exceeded for " + user(r) +
                        " from " + r.Ip() + " port " + r.Port() + " ssh2 [preauth]";
             },
             0.5},
            {"more-failures",
             [=](Rng& r) {
                 // Begins with a small count and then runs on like the authentication failures
                 // above, with the same empty fields. The blank after "ruser=" is part of the
                 // constant text, since the field has no value.
                 return "PAM " + r.Num(1, 5) +
                        " more authentication failures; logname= uid=0 euid=0 tty=ssh ruser= "
                        "rhost=" +
                        r.Ip();
             },
             0.5},
            {"listening",
             [=](Rng& r) {
                 return "Server listening on " + std::string(r.Chance(0.5) ? "0.0.0.0" : "::") +
                        " port 22.";
             },
             0.1},
            {"signal", [=](Rng&) { return std::string("Received signal 15; terminating."); }, 0.05},
        };
        styles.push_back(std::move(s));
    }

    // The kernel's ring buffer.
    {
        Style s;
        s.name = "kernel";
        s.header = [](Rng& r, long long line) {
            char text[40];
            std::snprintf(text, sizeof text, "[%6lld.%06lld] ", 3 + line / 40,
                          (long long)r.Int(0, 999999));
            return std::string(text);
        };
        const std::vector<std::string> ifaces = {"eth0",   "eth1",    "enp3s0",
                                                 "wlp2s0", "docker0", "veth3f2a1b0"};
        const std::vector<std::string> processes = {"java",    "chrome", "postgres", "node",
                                                    "python3", "mysqld", "Xorg"};
        const std::vector<std::string> devices = {"sda1", "sdb1", "nvme0n1p2", "dm-0"};
        s.kinds = {
            {"usb-new",
             [=](Rng& r) {
                 // Differs from the next kind at its start only in the case of one letter, "new"
                 // against "New"; the words that follow then part the two.
                 return "usb " + r.Num(1, 3) + "-" + r.Num(1, 8) +
                        ": new high-speed USB device number " + r.Num(2, 40) + " using xhci_hcd";
             },
             1},
            {"usb-found",
             [=](Rng& r) {
                 return "usb " + r.Num(1, 3) + "-" + r.Num(1, 8) +
                        ": New USB device found, idVendor=" + r.Hex(4) + ", idProduct=" + r.Hex(4) +
                        ", bcdDevice=" + r.Num(1, 9) + "." + r.Pad(r.Int(0, 99), 2);
             },
             1},
            {"link-up",
             [=](Rng& r) {
                 // The speed is joined directly to its unit, as in "1000Mbps/Full", so the
                 // variable part is inside a token and not a token of its own.
                 return r.Pick(ifaces) + ": Link is Up - " +
                        r.Pick(std::vector<std::string>{"100", "1000", "10000"}) +
                        "Mbps/Full - flow control rx/tx";
             },
             2},
            {"link-down", [=](Rng& r) { return r.Pick(ifaces) + ": Link is Down"; }, 2},
            {"promisc-on",
             [=](Rng& r) { return "device " + r.Pick(ifaces) + " entered promiscuous mode"; }, 1},
            {"promisc-off",
             [=](Rng& r) { return "device " + r.Pick(ifaces) + " left promiscuous mode"; }, 1},
            {"mounted",
             [=](Rng& r) {
                 return "EXT4-fs (" + r.Pick(devices) +
                        "): mounted filesystem with ordered data mode. Opts: (null)";
             },
             0.5},
            {"oom",
             [=](Rng& r) {
                 return "Out of memory: Killed process " + r.Num(300, 30000) + " (" +
                        r.PickSkewed(processes) + ") total-vm:" + r.Num(10000, 9000000) +
                        "kB, anon-rss:" + r.Num(1000, 900000) + "kB, file-rss:" + r.Num(0, 9000) +
                        "kB, shmem-rss:0kB";
             },
             0.3},
            {"apparmor",
             [=](Rng& r) {
                 // The time and serial number in the brackets are drawn and have no tie to the
                 // header's clock. Quoted values, a path with a number in it and bare numbers all
                 // stand in one line of name=value fields.
                 return "audit: type=1400 audit(" + r.Num(1600000000, 1700000000) + "." +
                        r.Num(100, 999) + ":" + r.Num(10, 999) +
                        "): apparmor=\"DENIED\" operation=\"" +
                        r.Pick(std::vector<std::string>{"open", "file_mmap", "capable"}) +
                        "\" profile=\"" +
                        r.Pick(std::vector<std::string>{"snap.firefox.firefox", "/usr/sbin/cupsd",
                                                        "docker-default"}) +
                        "\" name=\"/proc/" + r.Num(1, 9000) + "/status\" pid=" + r.Num(300, 30000) +
                        " comm=\"" + r.PickSkewed(processes) + "\"";
             },
             1},
            {"throttled",
             [=](Rng& r) {
                 return "CPU" + r.Num(0, 7) +
                        ": Core temperature above threshold, cpu clock throttled (total events = " +
                        r.Num(1, 90000) + ")";
             },
             1},
            {"temp-normal",
             [=](Rng& r) { return "CPU" + r.Num(0, 7) + ": Core temperature/speed normal"; }, 1},
            {"scsi-disk",
             [=](Rng& r) {
                 // One letter from a to d is made by adding 0 to 3 to 'a', giving sda to sdd. The
                 // digit in front is drawn apart from it, so the two don't go together.
                 return "sd " + r.Num(0, 9) + ":0:0:0: [sd" +
                        std::string(1, char('a' + r.Int(0, 3))) + "] Attached SCSI removable disk";
             },
             0.3},
            {"link-ready",
             [=](Rng& r) {
                 return "IPv6: ADDRCONF(NETDEV_CHANGE): " + r.Pick(ifaces) + ": link becomes ready";
             },
             1},
            {"segfault",
             [=](Rng& r) {
                 // Five addresses and sizes in hex surround a constant library name. Being of
                 // fixed length with leading zeros, an address can consist of digits alone in one
                 // line and be mixed in the next.
                 return r.PickSkewed(processes) + "[" + r.Num(300, 30000) + "]: segfault at " +
                        r.Hex(12) + " ip " + r.Hex(12) + " sp " + r.Hex(12) + " error " +
                        r.Num(4, 6) + " in libc.so.6[" + r.Hex(12) + "+" + r.Hex(6) + "]";
             },
             0.3},
            {"syn-flood",
             [=](Rng& r) {
                 return "TCP: request_sock_TCP: Possible SYN flooding on port " +
                        r.Pick(std::vector<std::string>{"80", "443", "8080"}) +
                        ". Sending cookies.";
             },
             0.2},
            {"blocked",
             [=](Rng& r) {
                 return "INFO: task " + r.PickSkewed(processes) + ":" + r.Num(300, 30000) +
                        " blocked for more than " + r.Pick(std::vector<std::string>{"120", "241"}) +
                        " seconds.";
             },
             0.2},
        };
        styles.push_back(std::move(s));
    }

    // A phone's system log.
    {
        Style s;
        s.name = "phone";
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> tags = {
                "PowerManagerService", "WindowManager", "ActivityManager", "DisplayPowerController",
                "PhoneStatusBar"};
            static const std::vector<std::string> levels = {"D", "I", "V", "W"};
            // The date is fixed, so after sixteen hours' worth of lines the clock starts again
            // under the same day. Double blanks separate the columns, and the level and tag are
            // drawn without regard to the message.
            return "03-17 " + Clock(line, ".") + "  " + r.Num(600, 3000) + "  " + r.Num(600, 9000) +
                   " " + r.Pick(levels) + " " + r.Pick(tags) + ": ";
        };
        const std::vector<std::string> packages = {
            "com.android.systemui",   "com.tencent.mm",      "com.android.phone", "android",
            "com.google.android.gms", "com.example.launcher"};
        const std::vector<std::string> wakeTags = {"*alarm*",       "AudioMix", "NlpWakeLock",
                                                   "WindowManager", "RILJ",     "*job*/com.x.sync"};
        const auto boolean = [](Rng& r) { return std::string(r.Chance(0.5) ? "true" : "false"); };
        s.kinds = {
            {"acquire",
             [=](Rng& r) {
                 // The release message below is the same text with the same ranges and pools,
                 // apart from its first word. Only that word can keep the two kinds apart, and
                 // both are frequent, with weight 4 each.
                 return "acquire lock=" + r.Num(10000000, 299999999) + ", flags=0x" + r.Hex(1) +
                        ", tag=\"" + r.PickSkewed(wakeTags) + "\", name=" + r.PickSkewed(packages) +
                        ", ws=null, uid=" + r.Num(1000, 10200) + ", pid=" + r.Num(600, 30000);
             },
             4},
            {"release",
             [=](Rng& r) {
                 return "release lock=" + r.Num(10000000, 299999999) + ", flags=0x" + r.Hex(1) +
                        ", tag=\"" + r.PickSkewed(wakeTags) + "\", name=" + r.PickSkewed(packages) +
                        ", ws=null, uid=" + r.Num(1000, 10200) + ", pid=" + r.Num(600, 30000);
             },
             4},
            {"ui-visibility",
             [=](Rng& r) {
                 // Most values are hex without a prefix, so 'vis' may read as "10", "a3" or "ff".
                 // The last field is always 0 and belongs to the constant text.
                 return "setSystemUiVisibility vis=" + r.Hex(2) + " mask=" + r.Hex(8) +
                        " oldVal=" + r.Hex(3) + " newVal=" + r.Hex(3) + " diff=" + r.Hex(3) +
                        " fullscreenStackVis=" + r.Num(0, 9) + " dockedStackVis=0";
             },
             2},
            {"freezing",
             [=](Rng& r) {
                 // The uneven blanks around the equals signs are part of the constant text. The
                 // braces nest three deep, and the four truth values at the end are drawn one by
                 // one, which gives sixteen combinations of a single kind.
                 return "printFreezingDisplayLogsopening app wtoken = AppWindowToken{" + r.Hex(7) +
                        " token=Token{" + r.Hex(7) + " ActivityRecord{" + r.Hex(7) + " u0 " +
                        r.PickSkewed(packages) + "/.ui.LauncherUI t" + r.Num(10, 999) +
                        "}}}, allDrawn= " + boolean(r) + ", startingDisplayed =  " + boolean(r) +
                        ", startingMoved =  " + boolean(r) + ", isRelaunching =  " + boolean(r);
             },
             1},
            {"skipping",
             [=](Rng& r) {
                 return "Skipping AppWindowToken{" + r.Hex(7) + " token=Token{" + r.Hex(7) +
                        " ActivityRecord{" + r.Hex(7) + " u0 " + r.PickSkewed(packages) +
                        "/.MainActivity t" + r.Num(10, 999) + "}}} -- going to hide";
             },
             1},
            {"start-proc",
             [=](Rng& r) {
                 // The package is drawn twice, so the process and the service usually name
                 // different ones, although the skew makes the commonest package appear in both
                 // places at times.
                 return "Start proc " + r.Num(600, 30000) + ":" + r.PickSkewed(packages) + "/u0a" +
                        r.Num(10, 200) + " for service " + r.PickSkewed(packages) + "/.SyncService";
             },
             1},
            {"killing",
             [=](Rng& r) {
                 return "Killing " + r.Num(600, 30000) + ":" + r.PickSkewed(packages) + "/u0a" +
                        r.Num(10, 200) + " (adj " + r.Num(900, 906) + "): empty #" + r.Num(17, 40);
             },
             1},
            {"running-procs",
             [=](Rng& r) {
                 return "getRunningAppProcesses: caller " + r.Num(10000, 10200) +
                        " does not hold REAL_GET_TASKS; limiting output";
             },
             1},
            {"user-activity",
             [=](Rng& r) {
                 return "userActivityNoUpdateLocked: eventTime=" + r.Num(100000000, 999999999) +
                        ", event=" + r.Num(0, 2) + ", flags=0x0, uid=" + r.Num(1000, 10200);
             },
             2},
            {"screen-on",
             [=](Rng& r) {
                 // The screen-off message has the same layout and shares two of the three reasons,
                 // so the word after "Screen" is what tells the kinds apart.
                 return "Screen on, brightness=" + r.Num(10, 255) + ", reason=" +
                        r.Pick(std::vector<std::string>{"power_button", "wake_lock", "proximity"});
             },
             1},
            {"screen-off",
             [=](Rng& r) {
                 return "Screen off, brightness=" + r.Num(10, 255) + ", reason=" +
                        r.Pick(std::vector<std::string>{"timeout", "power_button", "proximity"});
             },
             1},
            {"service-not-found",
             [=](Rng& r) {
                 return "Unable to start service Intent { act=" +
                        r.Pick(std::vector<std::string>{"com.x.ACTION_SYNC",
                                                        "android.intent.action.BOOT"}) +
                        " pkg=" + r.PickSkewed(packages) + " } U=0: not found";
             },
             0.3},
            {"display-ready", [](Rng&) { return std::string("Display ready!"); }, 0.2},
            {"brightness",
             [=](Rng& r) {
                 return "Animating brightness: target=" + r.Num(10, 255) +
                        ", rate=" + r.Num(0, 200) + ".0";
             },
             1},
        };
        styles.push_back(std::move(s));
    }

    // A Windows servicing log.
    {
        Style s;
        s.name = "servicing";
        s.header = [](Rng& r, long long line) {
            const bool warn = r.Chance(0.05);
            // "Info" is filled up with blanks to the seven characters of "Warning", so the columns
            // after it line up and the header has the same length on each line. The level is
            // drawn, one line in twenty being a warning, and doesn't follow the message.
            return "2016-09-28 " + Clock(line) + ", " + (warn ? "Warning" : "Info   ") +
                   "                  CBS    ";
        };
        const auto version = [](Rng& r) { return "6.1.7601." + r.Num(17000, 23999); };
        const std::vector<std::string> packages = {"Package_for_KB2862330",
                                                   "Microsoft-Windows-Foundation-Package",
                                                   "Package_for_KB3125574", "Package_for_KB976902",
                                                   "Microsoft-Windows-Client-Features-Package"};
        // Many kinds here are a single fixed sentence with no variable part, so all their lines
        // are equal. Next to them stand kinds in which nearly every token carries a number, so
        // both extremes occur in one style.
        s.kinds = {
            {"loaded-stack",
             [=](Rng& r) {
                 // The version appears twice and is drawn for each place, so the two usually
                 // differ. The path is one token without a blank that mixes constant names, a
                 // version and sixteen hex digits.
                 return "Loaded Servicing Stack v" + version(r) +
                        " with Core: "
                        "C:\\Windows\\winsxs\\amd64_microsoft-windows-servicingstack_"
                        "31bf3856ad364e35_" +
                        version(r) + "_none_" + r.Hex(16) + "\\cbscore.dll";
             },
             1},
            {"init-start",
             [](Rng&) { return std::string("Starting TrustedInstaller initialization."); }, 1},
            {"init-end",
             [](Rng&) { return std::string("Ending TrustedInstaller initialization."); }, 1},
            {"main-loop",
             [](Rng&) { return std::string("Starting the TrustedInstaller main loop."); }, 1},
            {"service-starts",
             [](Rng&) { return std::string("TrustedInstaller service starts successfully."); }, 1},
            {"sqm-init",
             [](Rng& r) {
                 return "SQM: Initializing online with Windows opt-in: " +
                        std::string(r.Chance(0.5) ? "False" : "True");
             },
             1},
            {"sqm-cleanup",
             [](Rng& r) {
                 return "SQM: Cleaning up report files older than " + r.Num(5, 30) + " days.";
             },
             1},
            {"sqm-request",
             [](Rng&) { return std::string("SQM: Requesting upload of all unsent reports."); }, 1},
            {"sqm-failed",
             [](Rng& r) {
                 return "SQM: Failed to start upload with file pattern: "
                        "C:\\Windows\\servicing\\sqm\\*_std.sqm, flags: 0x" +
                        r.Hex(1) + " [HRESULT = 0x80004005 - E_FAIL]";
             },
             1},
            {"session-init",
             [](Rng& r) {
                 return "Session: " + r.Num(30546173, 30546999) + "_" +
                        r.Num(1000000000, 4000000000) + " initialized by client " +
                        (r.Chance(0.8) ? "WindowsUpdateAgent" : "DISM Package Manager Provider") +
                        ".";
             },
             2},
            {"applicability",
             [=](Rng& r) {
                 return "Read out cached package applicability for package: " +
                        r.PickSkewed(packages) + "~31bf3856ad364e35~amd64~~" + version(r) +
                        ".1, ApplicableState: " + r.Pick(std::vector<std::string>{"80", "112"}) +
                        ", CurrentState:" + r.Pick(std::vector<std::string>{"80", "112", "0"});
             },
             4},
            {"unrecognized",
             [](Rng&) { return std::string("Warning: Unrecognized packageExtended attribute."); },
             2},
            {"expecting",
             [](Rng&) {
                 // The next kind ends in exactly the same bracketed result, so the two are told
                 // apart by their opening words alone.
                 return std::string("Expecting attribute name [HRESULT = 0x800f080d - "
                                    "CBS_E_MANIFEST_INVALID_ITEM]");
             },
             2},
            {"next-element",
             [](Rng&) {
                 return std::string("Failed to get next element [HRESULT = 0x800f080d - "
                                    "CBS_E_MANIFEST_INVALID_ITEM]");
             },
             2},
            {"nonstart",
             [](Rng&) {
                 return std::string(
                     "NonStart: Checking to ensure startup processing was not required.");
             },
             1},
            {"finalized",
             [](Rng& r) {
                 const bool reboot = r.Chance(0.2);
                 // Starts with the same session number as the initialised message, after which the
                 // words part. Of the ending only yes or no varies; the result code is always the
                 // same.
                 return "Session: " + r.Num(30546173, 30546999) + "_" +
                        r.Num(1000000000, 4000000000) +
                        " finalized. Reboot required: " + (reboot ? "yes" : "no") +
                        " [HRESULT = 0x00000000 - S_OK]";
             },
             1},
            {"open-failed",
             [](Rng& r) {
                 return "Failed to internally open package. [HRESULT = 0x" + r.Hex(8) +
                        " - CBS_E_INVALID_PACKAGE]";
             },
             0.2},
            {"wu-client",
             [=](Rng& r) {
                 return "Client: WindowsUpdateAgent, Session: " + r.Num(30546173, 30546999) + "_" +
                        r.Num(1000000000, 4000000000) + ", package: " + r.PickSkewed(packages) +
                        "~~" + version(r) + ".1, startstate: Absent, targetstate: Installed";
             },
             0.5},
        };
        styles.push_back(std::move(s));
    }

    // A web application's log, as its framework writes it.
    {
        Style s;
        s.name = "webapp";
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> threads = {
                "http-nio-8080-exec-1", "http-nio-8080-exec-7", "scheduling-1", "main"};
            static const std::vector<std::string> loggers = {
                "c.e.shop.OrderService", "c.e.shop.PaymentGateway", "c.e.shop.web.RequestLog",
                "c.e.shop.SessionStore"};
            return "2024-03-05 " + Clock(line, ".") + "  INFO " + r.Num(4000, 4999) + " --- [" +
                   r.Pick(threads) + "] " + r.Pick(loggers) + " : ";
        };
        const std::vector<std::string> reasons = {"insufficient funds",  "card expired",
                                                  "do not honor",        "suspected fraud",
                                                  "invalid card number", "issuer unavailable"};
        const std::vector<std::string> currencies = {"USD", "EUR", "GBP"};
        const std::vector<std::string> tables = {"orders", "customers", "order_items", "payments"};
        // The cents are padded, so 5 becomes "05" and an amount always has two places: 12 and 5
        // give "12.05".
        const auto amount = [](Rng& r) { return r.Num(1, 999) + "." + r.Pad(r.Int(0, 99), 2); };
        s.kinds = {
            {"order-placed",
             [=](Rng& r) {
                 // The next kind differs in the one word "cancelled" and draws its number, user
                 // and total from the same ranges. A grouping that takes that place for a variable
                 // joins both kinds and loses the lines of both in the score.
                 return "Order " + r.Num(100000, 999999) + " placed by user " +
                        r.PickSkewed(*staff) + " total=" + amount(r);
             },
             3},
            {"order-cancelled",
             [=](Rng& r) {
                 return "Order " + r.Num(100000, 999999) + " cancelled by user " +
                        r.PickSkewed(*staff) + " total=" + amount(r);
             },
             1},
            {"payment-authorized",
             [=](Rng& r) {
                 return "Payment " + r.Uuid() + " authorized for " + amount(r) + " " +
                        r.PickSkewed(currencies);
             },
             3},
            {"payment-declined",
             [=](Rng& r) { return "Payment " + r.Uuid() + " declined: " + r.PickSkewed(reasons); },
             1},
            {"request-get",
             [=](Rng& r) {
                 // The method is the only constant that differs from the POST kind below. The
                 // status is drawn from three values, two of which the other kind uses too, so it
                 // must count as a variable in both.
                 return "GET /api/v1/orders/" + r.Num(100000, 999999) + " -> " +
                        r.Pick(std::vector<std::string>{"200", "304", "404"}) + " in " +
                        r.Num(1, 900) + "ms";
             },
             4},
            {"request-post",
             [=](Rng& r) {
                 return "POST /api/v1/orders/" + r.Num(100000, 999999) + " -> " +
                        r.Pick(std::vector<std::string>{"200", "201", "404"}) + " in " +
                        r.Num(1, 900) + "ms";
             },
             2},
            {"cache-miss",
             [=](Rng& r) { return "Cache miss for key user:" + r.Num(1, 99999) + ":profile"; }, 2},
            {"cache-hit",
             [=](Rng& r) { return "Cache hit for key user:" + r.Num(1, 99999) + ":profile"; }, 2},
            {"slow-query",
             [=](Rng& r) {
                 return "Slow query took " + r.Num(500, 9000) + " ms: SELECT * FROM " +
                        r.PickSkewed(tables) + " WHERE id = " + r.Num(1, 999999);
             },
             1},
            {"login",
             [=](Rng& r) { return "User " + r.PickSkewed(*staff) + " logged in from " + r.Ip(); },
             2},
            {"logout", [=](Rng& r) { return "User " + r.PickSkewed(*staff) + " logged out"; }, 2},
            {"retry",
             [=](Rng& r) {
                 return "Retrying request to https://" + r.PickSkewed(*hosts) +
                        "/v2/charge (attempt " + r.Num(1, 3) + " of 3)";
             },
             1},
            {"session-expired",
             [=](Rng& r) {
                 return "Session " + r.Hex(16) + " expired after " + r.Num(15, 60) +
                        " minutes of inactivity";
             },
             1},
            {"pool-exhausted",
             [](Rng&) {
                 return std::string("Connection pool exhausted, waiting for a free connection");
             },
             0.2},
            {"started-app",
             [](Rng& r) {
                 return "Started ShopApplication in " + r.Num(3, 30) + "." + r.Num(100, 999) +
                        " seconds (process running for " + r.Num(3, 40) + "." + r.Num(100, 999) +
                        ")";
             },
             0.05},
            {"mail-sent",
             [=](Rng& r) {
                 return "Sent confirmation mail to " + r.PickSkewed(*staff) +
                        "@example.com for order " + r.Num(100000, 999999);
             },
             1},
        };
        styles.push_back(std::move(s));
    }

    // JSON lines of a service, the whole line the message.
    {
        Style s;
        s.name = "json";
        // With an empty header the message starts at 0, so for this style GroupLines gets the same
        // text whether it is asked for the whole line or for the message.
        s.header = [](Rng&, long long) { return std::string(); };
        const auto ts = [](Rng& r) {
            // A message function isn't told the line's index, so the time is that of a random
            // index up to 100000, between 08:00:00 and 11:58:05. The stamps of successive lines
            // are therefore in no order.
            return "\"ts\":\"2024-05-01T" + Clock(r.Int(0, 100000), ".") + "Z\"";
        };
        const std::vector<std::string> paths = {"/api/items", "/api/items/{id}", "/api/cart",
                                                "/healthz", "/api/users/{id}/orders"};
        const auto path = [=](Rng& r) {
            // A copy, since the placeholder is replaced in place and the list has to stay as it is
            // for later lines.
            std::string p = r.PickSkewed(paths);
            const auto at = p.find("{id}");
            // Four is the length of the placeholder "{id}", and one replacement is enough because
            // each path holds it at most once. "/api/users/{id}/orders" may become
            // "/api/users/731/orders"; a path without it is returned as it stands and uses no
            // further draw.
            if (at != std::string::npos)
                p.replace(at, 4, r.Num(1, 99999));
            return p;
        };
        const std::vector<std::string> upstreams = {"inventory.internal:8443",
                                                    "pricing.internal:8443", "auth.internal:9000"};
        // The lines share braces, quotes and most field names, so the value of "msg" is the chief
        // mark of a kind. The cache hit and cache miss kinds have equal fields, level and ranges
        // and differ in one word of that value.
        s.kinds = {
            {"request-done",
             [=](Rng& r) {
                 return "{" + ts(r) +
                        ",\"level\":\"info\",\"msg\":\"request completed\",\"method\":\"" +
                        std::string(r.Chance(0.8) ? "GET" : "POST") + "\",\"path\":\"" + path(r) +
                        "\",\"status\":" +
                        r.Pick(std::vector<std::string>{"200", "201", "304", "404"}) +
                        ",\"duration_ms\":" + r.Num(1, 900) + "." + r.Num(0, 9) + "}";
             },
             5},
            {"request-start",
             [=](Rng& r) {
                 return "{" + ts(r) +
                        ",\"level\":\"debug\",\"msg\":\"request started\",\"method\":\"" +
                        std::string(r.Chance(0.8) ? "GET" : "POST") + "\",\"path\":\"" + path(r) +
                        "\"}";
             },
             5},
            {"slow",
             [=](Rng& r) {
                 return "{" + ts(r) + ",\"level\":\"warn\",\"msg\":\"slow request\",\"path\":\"" +
                        path(r) + "\",\"duration_ms\":" + r.Num(1000, 9000) + "}";
             },
             1},
            {"upstream-failed",
             [=](Rng& r) {
                 return "{" + ts(r) +
                        ",\"level\":\"error\",\"msg\":\"upstream failed\",\"upstream\":\"" +
                        r.Pick(upstreams) + "\",\"error\":\"" +
                        r.Pick(std::vector<std::string>{"connection refused", "timeout",
                                                        "reset by peer"}) +
                        "\",\"attempt\":" + r.Num(1, 3) + "}";
             },
             1},
            {"login",
             [=](Rng& r) {
                 return "{" + ts(r) + ",\"level\":\"info\",\"msg\":\"user login\",\"user\":\"" +
                        r.PickSkewed(*staff) + "\",\"ip\":\"" + r.Ip() + "\"}";
             },
             2},
            {"logout",
             [=](Rng& r) {
                 return "{" + ts(r) + ",\"level\":\"info\",\"msg\":\"user logout\",\"user\":\"" +
                        r.PickSkewed(*staff) + "\"}";
             },
             2},
            {"cache-hit",
             [=](Rng& r) {
                 return "{" + ts(r) + ",\"level\":\"debug\",\"msg\":\"cache hit\",\"key\":\"item:" +
                        r.Num(1, 99999) + "\"}";
             },
             3},
            {"cache-miss",
             [=](Rng& r) {
                 return "{" + ts(r) +
                        ",\"level\":\"debug\",\"msg\":\"cache miss\",\"key\":\"item:" +
                        r.Num(1, 99999) + "\"}";
             },
             3},
            {"job-done",
             [=](Rng& r) {
                 return "{" + ts(r) + ",\"level\":\"info\",\"msg\":\"job finished\",\"job\":\"" +
                        r.Pick(std::vector<std::string>{"reindex", "cleanup", "digest-mail"}) +
                        "\",\"items\":" + r.Num(0, 5000) + ",\"took\":\"" + r.Num(1, 59) + "s\"}";
             },
             1},
        };
        styles.push_back(std::move(s));
    }

    // A supercomputer's reliability log.
    {
        Style s;
        s.name = "ras";
        s.header = [](Rng& r, long long line) {
            // Held in a variable because the header shows the node twice, and a second call would
            // draw another one. The parts are padded where the shape needs it, as in
            // "R03-M1-N7-C:J12-U01".
            const std::string node = "R" + r.Pad(r.Int(0, 7), 2) + "-M" + r.Num(0, 1) + "-N" +
                                     r.Num(0, 15) + "-C:J" + r.Pad(r.Int(2, 17), 2) + "-U" +
                                     r.Num(0, 1) + r.Num(0, 1);
            // The seconds count rises every three lines and the clock every seven, so the two
            // times in this header advance at different rates.
            return "- " + std::to_string(1117838570 + line / 3) + " 2005.06.03 " + node +
                   " 2005-06-03-" + Clock(line) + ".363779 " + node + " RAS KERNEL INFO ";
        };
        s.kinds = {
            {"icache", [](Rng&) { return std::string("instruction cache parity error corrected"); },
             4},
            {"dcache", [](Rng&) { return std::string("data cache parity error corrected"); }, 1},
            {"core", [](Rng& r) { return "generating core." + r.Num(1, 9999); }, 3},
            {"alignment",
             [](Rng& r) { return r.Num(1, 99) + " double-hummer alignment exceptions"; }, 2},
            {"ce-sym",
             [](Rng& r) {
                 return "CE sym " + r.Num(0, 31) + ", at 0x" + r.Hex(8) + ", mask 0x" + r.Hex(2);
             },
             2},
            {"ciod-prefix",
             [](Rng& r) {
                 // The address and port end the line, and the bracket opened before them stays
                 // open, so the last token is wholly variable with no constant text behind it.
                 return "ciod: failed to read message prefix on control stream (CioStream socket "
                        "to " +
                        r.Ip() + ":" + r.Port();
             },
             1},
            {"ciod-image",
             [](Rng& r) {
                 return "ciod: Error loading /home/user" + r.Num(1, 40) +
                        "/bin/run.exe: invalid or missing program image, No such file or directory";
             },
             1},
            {"ddr-steering",
             [](Rng& r) {
                 return "ddr: activating redundant bit steering: rank=" + r.Num(0, 1) +
                        " symbol=" + r.Num(0, 31);
             },
             1},
            {"ddr-total",
             [](Rng& r) {
                 return "total of " + r.Num(1, 30) + " ddr error(s) detected and corrected";
             },
             1},
            {"rts-terminated",
             [](Rng& r) { return "rts: kernel terminated for reason " + r.Num(1001, 1006); }, 0.5},
            {"lustre",
             [](Rng& r) {
                 return "Lustre mount FAILED : bglio" + r.Num(1, 99) + " : block_id : location";
             },
             0.2},
            {"machine-check",
             [](Rng& r) {
                 return "machine check interrupt (bit=0x" + r.Hex(2) +
                        "): L2 dcache unit data parity error";
             },
             0.2},
            {"wait-state", [](Rng&) { return std::string("program interrupt: fp cr update"); },
             0.1},
        };
        styles.push_back(std::move(s));
    }

    // A proxy client's connection log.
    {
        Style s;
        s.name = "proxy";
        // Two of the names contain a blank, so the number of words in the header changes with the
        // program, and the message can't be found by counting words.
        const std::vector<std::string> programs = {"chrome.exe",  "firefox.exe",
                                                   "Skype.exe",   "svchost.exe *64",
                                                   "Dropbox.exe", "outlook.exe *64"};
        s.header = [=](Rng& r, long long line) {
            return "[10.30 " + Clock(line) + "] " + r.PickSkewed(programs) + " - ";
        };
        // Each message of this style opens with this value, so the first word is variable and the
        // constant words that mark the kind come after it.
        const auto endpoint = [=](Rng& r) {
            return r.PickSkewed(*hosts) + ":" + std::string(r.Chance(0.8) ? "443" : "80");
        };
        const auto lifetime = [](Rng& r) {
            // Gives either two words, "<1 sec", or one, such as "02:17", so the tail of the
            // closing messages varies in length. The first return has to build a std::string,
            // because a lambda without a declared return type needs the same type from all its
            // returns.
            if (r.Chance(0.5))
                return std::string("<1 sec");
            return r.Pad(r.Int(0, 3), 2) + ":" + r.Pad(r.Int(0, 59), 2);
        };
        s.kinds = {
            {"open",
             [=](Rng& r) {
                 return endpoint(r) + " open through proxy proxy.cse.example.edu:5070 HTTPS";
             },
             4},
            {"close",
             [=](Rng& r) {
                 return endpoint(r) + " close, " + r.Num(0, 9000) + " bytes sent, " +
                        r.Num(0, 9000) + " bytes received, lifetime " + lifetime(r);
             },
             3},
            {"close-kb",
             [=](Rng& r) {
                 // A longer form of the closing message, with byte counts from 10000 up, where the
                 // plain one stays at 9000 or below. The kilobyte figures are drawn on their own
                 // and aren't worked out from the bytes beside them.
                 return endpoint(r) + " close, " + r.Num(10000, 900000) + " bytes (" +
                        r.Num(10, 900) + "." + r.Num(0, 9) + " KB) sent, " + r.Num(10000, 900000) +
                        " bytes (" + r.Num(10, 900) + "." + r.Num(0, 9) +
                        " KB) received, lifetime " + lifetime(r);
             },
             1},
            {"error",
             [=](Rng& r) {
                 return endpoint(r) +
                        " error : Could not connect to proxy proxy.cse.example.edu:5070 - "
                        "connection attempt failed with error " +
                        r.Pick(std::vector<std::string>{"10060", "10061"});
             },
             1},
            {"resolve",
             [=](Rng& r) {
                 return endpoint(r) +
                        " error : A connection request was canceled before the completion.";
             },
             0.3},
        };
        styles.push_back(std::move(s));
    }

    // A coordination service's quorum log.
    {
        Style s;
        s.name = "quorum";
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> places = {
                "[QuorumPeer[myid=1]/0:0:0:0:0:0:0:0:2181:FastLeaderElection@774]",
                "[NIOServerCxn.Factory:0.0.0.0/0.0.0.0:2181:NIOServerCnxnFactory@197]",
                "[SessionTracker:ZooKeeperServer@325]",
                "[ProcessThread(sid:1 cport:-1)::PrepRequestProcessor@476]"};
            return "2015-07-29 " + Clock(line, ",") + " - INFO  " + r.Pick(places) + " - ";
        };
        const auto client = [](Rng& r) { return "/" + r.Ip() + ":" + r.Port(); };
        // Includes three kinds whose whole message is one word in capitals, each about 6 lines in
        // 1000. They have neither a variable part nor a second word in common, and must not be
        // joined as one message with a varying word.
        s.kinds = {
            {"timeout", [](Rng& r) { return "Notification time out: " + r.Num(200, 60000); }, 2},
            {"conn-request", [=](Rng& r) { return "Received connection request " + client(r); }, 2},
            {"accepted", [=](Rng& r) { return "Accepted socket connection from " + client(r); }, 3},
            {"attempting",
             [=](Rng& r) { return "Client attempting to establish new session at " + client(r); },
             2},
            {"established",
             [=](Rng& r) {
                 return "Established session 0x" + r.Hex(15) + " with negotiated timeout " +
                        r.Pick(std::vector<std::string>{"10000", "20000", "40000"}) +
                        " for client " + client(r);
             },
             2},
            {"closed-session",
             [=](Rng& r) {
                 // The next kind runs the same as far as the client's address and then says that
                 // no session existed. The difference comes after the variable part, at the end of
                 // the line.
                 return "Closed socket connection for client " + client(r) +
                        " which had sessionid 0x" + r.Hex(15);
             },
             2},
            {"closed-none",
             [=](Rng& r) {
                 return "Closed socket connection for client " + client(r) +
                        " (no session established for client)";
             },
             1},
            {"expiring",
             [](Rng& r) {
                 return "Expiring session 0x" + r.Hex(15) + ", timeout of " +
                        r.Pick(std::vector<std::string>{"10000", "20000"}) + "ms exceeded";
             },
             1},
            {"terminated",
             [](Rng& r) { return "Processed session termination for sessionid: 0x" + r.Hex(15); },
             1},
            {"interrupted",
             [](Rng&) { return std::string("Interrupted while waiting for message on queue"); },
             0.5},
            {"cannot-open",
             [](Rng& r) {
                 return "Cannot open channel to " + r.Num(1, 5) + " at election address /" +
                        r.Ip() + ":3888";
             },
             0.5},
            {"broken",
             [](Rng& r) {
                 // Ends in a blank after the equals sign, with no value behind it. The two ids
                 // come from the same range and may be equal.
                 return "Connection broken for id " + r.Num(1, 5) + ", my id = " + r.Num(1, 5) +
                        ", error = ";
             },
             0.3},
            {"following", [](Rng&) { return std::string("FOLLOWING"); }, 0.1},
            {"leading", [](Rng&) { return std::string("LEADING"); }, 0.1},
            {"looking", [](Rng&) { return std::string("LOOKING"); }, 0.1},
            {"eos",
             [](Rng& r) {
                 return "caught end of stream exception from /" + r.Ip() + ":" + r.Port();
             },
             0.3},
        };
        styles.push_back(std::move(s));
    }

    // A data-processing job's executor log.
    {
        Style s;
        s.name = "executor";
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> classes = {
                "executor.Executor",          "storage.BlockManager",  "storage.MemoryStore",
                "broadcast.TorrentBroadcast", "spark.SecurityManager", "rdd.HadoopRDD"};
            return "17/06/09 " + Clock(line) + " INFO " + r.Pick(classes) + ": ";
        };
        const auto size = [](Rng& r) {
            // Number and unit are separated by a blank, as in "12.3 KB", so the unit is a token
            // with two possible values, drawn apart from the number.
            return r.Num(1, 999) + "." + r.Num(0, 9) + " " + (r.Chance(0.6) ? "KB" : "MB");
        };
        s.kinds = {
            {"signal-handlers",
             [](Rng&) { return std::string("Registered signal handlers for [TERM, HUP, INT]"); },
             0.2},
            {"view-acls", [=](Rng& r) { return "Changing view acls to: " + r.PickSkewed(*staff); },
             0.5},
            {"modify-acls",
             [=](Rng& r) { return "Changing modify acls to: " + r.PickSkewed(*staff); }, 0.5},
            {"security",
             [=](Rng& r) {
                 // Drawn once and used twice, so both sets in the line name the same user. Two
                 // calls would mostly give two names.
                 const std::string u = r.PickSkewed(*staff);
                 return "SecurityManager: authentication disabled; ui acls disabled; users with "
                        "view permissions: Set(" +
                        u + "); users with modify permissions: Set(" + u + ")";
             },
             0.5},
            {"service-port",
             [](Rng& r) {
                 return "Successfully started service 'sparkExecutorActorSystem' on port " +
                        r.Port() + ".";
             },
             0.3},
            {"assigned", [](Rng& r) { return "Got assigned task " + r.Num(0, 99999); }, 4},
            {"running",
             [](Rng& r) {
                 return "Running task " + r.Num(0, 999) + ".0 in stage " + r.Num(0, 99) +
                        ".0 (TID " + r.Num(0, 99999) + ")";
             },
             4},
            {"finished",
             [](Rng& r) {
                 // Repeats the layout of the running message and goes on with the size of the
                 // result. With the assigned and running kinds it makes up the commonest lines of
                 // this style, at weight 4 each.
                 return "Finished task " + r.Num(0, 999) + ".0 in stage " + r.Num(0, 99) +
                        ".0 (TID " + r.Num(0, 99999) + "). " + r.Num(900, 9000) +
                        " bytes result sent to driver";
             },
             4},
            {"broadcast-start",
             [](Rng& r) { return "Started reading broadcast variable " + r.Num(0, 999); }, 2},
            {"broadcast-took",
             [](Rng& r) {
                 return "Reading broadcast variable " + r.Num(0, 999) + " took " + r.Num(1, 900) +
                        " ms";
             },
             2},
            {"piece-stored",
             [=](Rng& r) {
                 return "Block broadcast_" + r.Num(0, 999) +
                        "_piece0 stored as bytes in memory (estimated size " + size(r) + ", free " +
                        size(r) + ")";
             },
             2},
            {"rdd-stored",
             [=](Rng& r) {
                 return "Block rdd_" + r.Num(0, 99) + "_" + r.Num(0, 999) +
                        " stored as values in memory (estimated size " + size(r) + ", free " +
                        size(r) + ")";
             },
             2},
            {"found-locally",
             [](Rng& r) {
                 return "Found block rdd_" + r.Num(0, 99) + "_" + r.Num(0, 999) + " locally";
             },
             2},
            {"partition-missing",
             [](Rng& r) {
                 return "Partition rdd_" + r.Num(0, 99) + "_" + r.Num(0, 999) +
                        " not found, computing it";
             },
             1},
            {"input-split",
             [](Rng& r) {
                 // Only the first digit of the offset is drawn and the other eight are fixed, so
                 // there are ten offsets, one of them 134217728. The part number is padded to five
                 // places, as in "part-00042".
                 return "Input split: hdfs://10.10.34.11:9000/pjhe/test/" + r.Num(1, 9) + "/part-" +
                        r.Pad(r.Int(0, 99), 5) + ":" + r.Num(0, 9) + "34217728+" +
                        r.Num(100000, 134217728);
             },
             1},
            {"kill-task",
             [](Rng& r) {
                 return "Executor is trying to kill task " + r.Num(0, 999) + ".0 in stage " +
                        r.Num(0, 99) + ".0 (TID " + r.Num(0, 99999) + ")";
             },
             0.3},
            {"shutdown", [](Rng&) { return std::string("Driver commanded a shutdown"); }, 0.05},
        };
        styles.push_back(std::move(s));
    }

    // A web server's error log.
    {
        Style s;
        s.name = "httpd";
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> days = {"Sun", "Mon", "Tue", "Wed",
                                                          "Thu", "Fri", "Sat"};
            static const std::vector<std::string> levels = {"notice", "error"};
            (void)r;
            // Nothing is drawn here: weekday, date and level all follow from the index. The day is
            // 4 to 8, a single digit, which is why the zero before it can be fixed text.
            return "[" + days[std::size_t(line / 9000) % 7] + " Dec 0" +
                   std::to_string(4 + line / 90000 % 5) + " " + Clock(line) + " 2005] [" +
                   levels[std::size_t(line % 7 == 0)] + "] ";
        };
        s.kinds = {
            {"init-ok",
             [](Rng&) {
                 return std::string("workerEnv.init() ok /etc/httpd/conf/workers2.properties");
             },
             3},
            {"error-state",
             [](Rng& r) { return "mod_jk child workerEnv in error state " + r.Num(6, 9); }, 3},
            {"found-child",
             [](Rng& r) {
                 return "jk2_init() Found child " + r.Num(1000, 32000) + " in scoreboard slot " +
                        r.Num(6, 10);
             },
             3},
            {"cant-find",
             [](Rng& r) {
                 return "jk2_init() Can't find child " + r.Num(1000, 32000) + " in scoreboard";
             },
             1},
            {"client-denied",
             [](Rng& r) {
                 return "[client " + r.Ip() + "] Directory index forbidden by rule: /var/www/html/";
             },
             1},
            {"no-file",
             [](Rng& r) {
                 // Shares the bracketed client address at the start with the forbidden-directory
                 // message above, so the constant words only begin after a variable part.
                 return "[client " + r.Ip() + "] File does not exist: /var/www/html/" +
                        r.Pick(std::vector<std::string>{"robots.txt", "favicon.ico", "sumthin",
                                                        "phpmyadmin"});
             },
             1},
            {"child-init", [](Rng& r) { return "child init " + r.Num(1, 2) + " -" + r.Num(1, 2); },
             0.3},
            {"scoreboard",
             [](Rng& r) { return "mod_jk child init " + r.Num(1, 2) + " -" + r.Num(1, 2); }, 0.3},
        };
        styles.push_back(std::move(s));
    }

    // A cloud controller's compute log.
    {
        Style s;
        s.name = "cloud";
        s.header = [](Rng& r, long long line) {
            // The first token is a fixed file name with a date inside. The request id is drawn for
            // each line, so no two headers are likely to be alike.
            return "nova-compute.log.1.2017-05-16_13:55:31 2017-05-16 " + Clock(line, ".") + " " +
                   r.Num(2000, 3000) + " INFO nova.compute.manager [req-" + r.Uuid() +
                   " - - - - -] ";
        };
        const std::vector<std::string> events = {"Started", "Paused", "Resumed", "Stopped"};
        // The first four kinds have the same id in front and the same words behind, and differ in
        // one word in the middle: started, paused, resumed or stopped. Their equal weights of 2
        // make that place look like an evenly spread variable, the hardest case for telling it
        // from one.
        s.kinds = {
            {"vm-started",
             [](Rng& r) { return "[instance: " + r.Uuid() + "] VM Started (Lifecycle Event)"; }, 2},
            {"vm-paused",
             [](Rng& r) { return "[instance: " + r.Uuid() + "] VM Paused (Lifecycle Event)"; }, 2},
            {"vm-resumed",
             [](Rng& r) { return "[instance: " + r.Uuid() + "] VM Resumed (Lifecycle Event)"; }, 2},
            {"vm-stopped",
             [](Rng& r) { return "[instance: " + r.Uuid() + "] VM Stopped (Lifecycle Event)"; }, 2},
            {"api-request",
             [](Rng& r) {
                 // Here the address opens the message, and the request in quotes has blanks of its
                 // own. The fraction of the time has seven digits and never starts with a zero,
                 // since it is drawn from 1000000 upwards.
                 return r.Ip() + " \"GET /v2/" + r.Hex(32) + "/servers/detail HTTP/1.1\" status: " +
                        r.Pick(std::vector<std::string>{"200", "404"}) +
                        " len: " + r.Num(200, 2000) + " time: " + r.Num(0, 1) + "." +
                        r.Num(1000000, 9999999);
             },
             6},
            {"took-spawn",
             [](Rng& r) {
                 // The message about building the instance shares all the text up to the seconds,
                 // so these two kinds part only in their last words.
                 return "[instance: " + r.Uuid() + "] Took " + r.Num(10, 30) + "." + r.Num(10, 99) +
                        " seconds to spawn the instance on the hypervisor.";
             },
             1},
            {"took-build",
             [](Rng& r) {
                 return "[instance: " + r.Uuid() + "] Took " + r.Num(10, 30) + "." + r.Num(10, 99) +
                        " seconds to build instance.";
             },
             1},
            {"claim",
             [](Rng& r) {
                 return "[instance: " + r.Uuid() + "] Claim successful on node " +
                        r.Pick(
                            std::vector<std::string>{"cp-1.slowvm1.tcloud-pg0.utah.cloudlab.us",
                                                     "cp-2.slowvm1.tcloud-pg0.utah.cloudlab.us"});
             },
             1},
            {"sync-power",
             [](Rng& r) {
                 return "[instance: " + r.Uuid() +
                        "] During sync_power_state the instance has a pending task (spawning). "
                        "Skip.";
             },
             0.5},
            {"resource-audit",
             [](Rng& r) {
                 return "Final resource view: name=cp-1.slowvm1.tcloud-pg0.utah.cloudlab.us "
                        "phys_ram=" +
                        r.Num(60000, 70000) + "MB used_ram=" + r.Num(512, 9000) +
                        "MB phys_disk=" + r.Num(10, 20) + "GB used_disk=" + r.Num(0, 20) +
                        "GB total_vcpus=16 used_vcpus=" + r.Num(0, 16) + " pci_stats=[]";
             },
             1},
        };
        styles.push_back(std::move(s));
    }
    // A database server's log.
    {
        Style s;
        s.name = "database";
        s.header = [](Rng& r, long long line) {
            // The severity isn't in this header: it opens the message, followed by a colon and two
            // blanks. Most kinds of the style thus share their first word, and it says little
            // about which one a line is.
            return "2024-05-01 " + Clock(line, ".") + " UTC [" + r.Num(1000, 30000) + "] ";
        };
        const std::vector<std::string> dbs = {"shop", "analytics", "postgres"};
        const std::vector<std::string> tables = {"orders", "customers", "events", "sessions",
                                                 "order_items"};
        s.kinds = {
            {"connection-received",
             [=](Rng& r) {
                 return "LOG:  connection received: host=" + r.Ip() + " port=" + r.Port();
             },
             4},
            {"connection-authorized",
             [=](Rng& r) {
                 return "LOG:  connection authorized: user=" + r.PickSkewed(*staff) +
                        " database=" + r.Pick(dbs) + " application_name=psql";
             },
             3},
            {"disconnection",
             [=](Rng& r) {
                 // The session time is put together from padded minutes and seconds, as in
                 // "0:07:42.318". The hour is always 0 and so is constant text.
                 return "LOG:  disconnection: session time: 0:" + r.Pad(r.Int(0, 59), 2) + ":" +
                        r.Pad(r.Int(0, 59), 2) + "." + r.Num(100, 999) +
                        " user=" + r.PickSkewed(*staff) + " database=" + r.Pick(dbs) +
                        " host=" + r.Ip() + " port=" + r.Port();
             },
             3},
            {"duration",
             [=](Rng& r) {
                 return "LOG:  duration: " + r.Num(1, 9000) + "." + r.Num(100, 999) + " ms";
             },
             5},
            {"checkpoint-start",
             [](Rng& r) {
                 return "LOG:  checkpoint starting: " + std::string(r.Chance(0.8) ? "time" : "wal");
             },
             1},
            {"checkpoint-done",
             [](Rng& r) {
                 // Several counts are small numbers, 0 to 3 or 0 to 9, that repeat from line to
                 // line, while the leading 0 before "WAL" never changes. Only the thousandths at
                 // the end are padded, so they can start with zeros.
                 return "LOG:  checkpoint complete: wrote " + r.Num(1, 9000) + " buffers (" +
                        r.Num(0, 9) + "." + r.Num(0, 9) + "%); 0 WAL file(s) added, " +
                        r.Num(0, 3) + " removed, " + r.Num(0, 3) +
                        " recycled; write=" + r.Num(1, 300) + "." + r.Pad(r.Int(0, 999), 3) + " s";
             },
             1},
            {"autovacuum",
             [=](Rng& r) {
                 return "LOG:  automatic vacuum of table \"" + r.Pick(dbs) + ".public." +
                        r.PickSkewed(tables) + "\": index scans: " + r.Num(0, 3);
             },
             1},
            {"auth-failed",
             [=](Rng& r) {
                 return "FATAL:  password authentication failed for user \"" +
                        r.PickSkewed(*users) + "\"";
             },
             1},
            {"no-relation",
             [=](Rng& r) {
                 // The suffix is joined to the table's name inside the quotes, so the token is
                 // part variable and part constant, as in "orders_old".
                 return "ERROR:  relation \"" + r.PickSkewed(tables) +
                        "_old\" does not exist at character " + r.Num(14, 90);
             },
             1},
            {"deadlock",
             [](Rng& r) {
                 return "ERROR:  deadlock detected; Process " + r.Num(1000, 30000) +
                        " waits for ShareLock on transaction " + r.Num(100000, 999999) +
                        "; blocked by process " + r.Num(1000, 30000) + ".";
             },
             0.3},
            {"too-many",
             [](Rng&) { return std::string("FATAL:  sorry, too many clients already"); }, 0.3},
            {"shutdown", [](Rng&) { return std::string("LOG:  received fast shutdown request"); },
             0.05},
        };
        styles.push_back(std::move(s));
    }

    // A mail server's log, in syslog's form.
    {
        Style s;
        s.name = "mail";
        s.header = [](Rng& r, long long line) { return SyslogHeader(r, line, "mx", "dovecot"); };
        const auto mailbox = [=](Rng& r) { return r.PickSkewed(*staff) + "@example.org"; };
        s.kinds = {
            {"imap-login",
             [=](Rng& r) {
                 // The values stand in angle brackets and are closed by commas, so the marks
                 // around a value have to be kept apart from the value itself. The local address
                 // never varies and is constant text.
                 return "imap-login: Login: user=<" + mailbox(r) +
                        ">, method=PLAIN, rip=" + r.Ip() +
                        ", lip=10.0.0.5, mpid=" + r.Num(1000, 30000) + ", TLS, session=<" +
                        r.Hex(16) + ">";
             },
             4},
            {"imap-logout",
             [=](Rng& r) {
                 // Mailbox, process and session are joined without a blank into one token in front
                 // of the first constant word. The pop3 and lmtp messages use the same layout
                 // behind another protocol name.
                 return "imap(" + mailbox(r) + ")<" + r.Num(1000, 30000) + "><" + r.Hex(16) +
                        ">: Disconnected: Logged out in=" + r.Num(10, 9000) +
                        " out=" + r.Num(10, 90000);
             },
             4},
            {"pop3-closed",
             [=](Rng& r) {
                 return "pop3(" + mailbox(r) + ")<" + r.Num(1000, 30000) + "><" + r.Hex(16) +
                        ">: Disconnected: Connection closed top=0/0, retr=" + r.Num(0, 5) + "/" +
                        r.Num(0, 90000) + ", del=0/" + r.Num(0, 40) + ", size=" + r.Num(0, 900000);
             },
             2},
            {"auth-failed",
             [=](Rng& r) {
                 return "imap-login: Disconnected (auth failed, " + r.Num(1, 3) + " attempts in " +
                        r.Num(2, 20) + " secs): user=<" + r.PickSkewed(*users) +
                        ">, method=PLAIN, rip=" + r.Ip() + ", lip=10.0.0.5, TLS, session=<" +
                        r.Hex(16) + ">";
             },
             2},
            {"no-auth",
             [=](Rng& r) {
                 // The user field is empty on each line of this kind, so its brackets are constant
                 // text. In the failed-login kind before it, the same field holds a name from the
                 // large pool.
                 return "imap-login: Disconnected (no auth attempts in " + r.Num(0, 60) +
                        " secs): user=<>, rip=" + r.Ip() + ", lip=10.0.0.5, session=<" + r.Hex(16) +
                        ">";
             },
             2},
            {"saved",
             [=](Rng& r) {
                 return "lmtp(" + mailbox(r) + ")<" + r.Num(1000, 30000) + "><" + r.Hex(16) +
                        ">: msgid=<" + r.Hex(12) + "@mail.example.net>: saved mail to INBOX";
             },
             3},
            {"quota",
             [=](Rng& r) {
                 return "lmtp(" + mailbox(r) + ")<" + r.Num(1000, 30000) + "><" + r.Hex(16) +
                        ">: Error: quota exceeded (mailbox for user is full)";
             },
             0.3},
            {"master-started",
             [](Rng&) {
                 return std::string(
                     "master: Dovecot v2.3.19.1 (9b53102964) starting up for imap, pop3, lmtp");
             },
             0.05},
        };
        styles.push_back(std::move(s));
    }

    // A container node agent's structured log.
    {
        Style s;
        s.name = "agent";
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> files = {"kubelet.go:2457", "pod_workers.go:965",
                                                           "prober.go:107",
                                                           "kuberuntime_manager.go:1056"};
            return std::string(r.Chance(0.9) ? "I" : "E") + "0501 " + Clock(line, ".") + "123    " +
                   r.Num(1000, 3000) + " " + r.Pick(files) + "] ";
        };
        const std::vector<std::string> pods = {"default/web-5d8c7", "default/api-77f9b",
                                               "kube-system/coredns-565d8",
                                               "monitoring/agent-x2k9p"};
        const std::vector<std::string> probes = {"Readiness", "Liveness", "Startup"};
        s.kinds = {
            {"pleg",
             [=](Rng& r) {
                 return "\"SyncLoop (PLEG): event for pod\" pod=\"" + r.PickSkewed(pods) +
                        "\" event={ID:" + r.Uuid() + " Type:ContainerStarted Data:" + r.Hex(64) +
                        "}";
             },
             3},
            {"probe-failed",
             [=](Rng& r) {
                 // The quotes inside the output field are written to the line with backslashes, so
                 // a reader that stops at the first quote cuts the value short. The two addresses
                 // are separate draws and nearly always differ.
                 return "\"Probe failed\" probeType=\"" + r.Pick(probes) + "\" pod=\"" +
                        r.PickSkewed(pods) + "\" podUID=" + r.Uuid() +
                        " containerName=\"app\" probeResult=failure output=\"Get \\\"http://" +
                        r.Ip() + ":8080/healthz\\\": dial tcp " + r.Ip() +
                        ":8080: connect: connection refused\"";
             },
             2},
            {"sync-update",
             [=](Rng& r) {
                 // The kind after it has DELETE in place of UPDATE and is otherwise the same,
                 // inside a quoted message whose words are all constant.
                 return "\"SyncLoop UPDATE\" source=\"api\" pods=[" + r.PickSkewed(pods) + "]";
             },
             3},
            {"sync-delete",
             [=](Rng& r) {
                 return "\"SyncLoop DELETE\" source=\"api\" pods=[" + r.PickSkewed(pods) + "]";
             },
             1},
            {"killing",
             [=](Rng& r) {
                 return "\"Killing container with a grace period\" pod=\"" + r.PickSkewed(pods) +
                        "\" podUID=" + r.Uuid() +
                        " containerName=\"app\" containerID=\"containerd://" + r.Hex(64) +
                        "\" gracePeriod=" + r.Pick(std::vector<std::string>{"30", "10"});
             },
             1},
            {"error-syncing",
             [=](Rng& r) {
                 return "\"Error syncing pod, skipping\" err=\"failed to \\\"StartContainer\\\" "
                        "for \\\"app\\\" with CrashLoopBackOff\" pod=\"" +
                        r.PickSkewed(pods) + "\" podUID=" + r.Uuid();
             },
             1},
            {"volume",
             [=](Rng& r) {
                 return "\"MountVolume.SetUp succeeded for volume\" "
                        "volumeName=\"kubernetes.io/projected/" +
                        r.Uuid() + "-kube-api-access-" + r.Hex(5) + "\" pod=\"" +
                        r.PickSkewed(pods) + "\"";
             },
             2},
        };
        styles.push_back(std::move(s));
    }

    // A Java service with stack traces, one line each.
    {
        Style s;
        s.name = "java";
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> levels = {"ERROR", "WARN ", "INFO "};
            return "2024-05-01 " + Clock(line, ",") + " " + r.Pick(levels) + " [pool-" +
                   r.Num(1, 4) + "-thread-" + r.Num(1, 16) + "] ";
        };
        const std::vector<std::string> classes = {
            "com.example.billing.InvoiceService", "com.example.billing.TaxCalculator",
            "com.example.io.S3Uploader", "com.example.web.Controller"};
        const std::vector<std::string> methods = {"process", "compute", "upload", "handle",
                                                  "lambda$run$0"};
        s.kinds = {
            {"at",
             [=](Rng& r) {
                 // Kept in a variable because the frame shows the class twice, in full and as the
                 // name of its file. The text after the last point is taken:
                 // "com.example.io.S3Uploader" gives "S3Uploader.java". A name without a point
                 // would be used whole, as the failed search plus one comes to 0.
                 const std::string c = r.PickSkewed(classes);
                 // The message begins with a tab, as a stack frame does, and that tab counts as
                 // part of the message and not of the header. This kind has weight 8 of 18, so
                 // about four lines in nine are frames.
                 return "\tat " + c + "." + r.Pick(methods) + "(" + c.substr(c.rfind('.') + 1) +
                        ".java:" + r.Num(20, 900) + ")";
             },
             8},
            {"caused-by",
             [](Rng& r) {
                 return "Caused by: java.io.IOException: Broken pipe (Write failed) after " +
                        r.Num(1, 9000) + " bytes";
             },
             1},
            {"npe",
             [=](Rng& r) {
                 return "java.lang.NullPointerException: Cannot invoke \"" + r.PickSkewed(classes) +
                        ".getId()\" because \"invoice\" is null";
             },
             1},
            {"more", [](Rng& r) { return "\t... " + r.Num(3, 90) + " more"; }, 2},
            {"processed",
             [](Rng& r) {
                 return "Processed batch " + r.Num(1, 99999) + " with " + r.Num(1, 500) +
                        " invoices in " + r.Num(1, 9000) + " ms";
             },
             4},
            {"retrying",
             [](Rng& r) {
                 return "Upload of part " + r.Num(1, 99) + " failed, retrying in " + r.Num(1, 30) +
                        " s";
             },
             1},
            {"cache-stats",
             [](Rng& r) {
                 return "Cache stats: hits=" + r.Num(0, 99999) + ", misses=" + r.Num(0, 9999) +
                        ", evictions=" + r.Num(0, 999) + ", size=" + r.Num(0, 10000);
             },
             1},
        };
        styles.push_back(std::move(s));
    }

    // A laptop's system log, with daemons of its own shape.
    {
        Style s;
        s.name = "laptop";
        s.header = [](Rng&, long long line) {
            // The day stays between 1 and 9, so the two blanks before it are always right. The
            // header ends after the host: the program and its process number belong to the message
            // in this style.
            return std::string("Jul  ") + std::to_string(1 + line / 90000 % 9) + " " + Clock(line) +
                   " mbp-anna ";
        };
        const std::vector<std::string> services = {
            "com.apple.mdworker.shared", "com.apple.photoanalysisd",
            "com.apple.Safari.SafeBrowsing.Service", "com.apple.quicklook.ThumbnailsAgent"};
        const auto bluetooth = [](Rng& r) {
            // Six pairs of hex digits joined by colons, the shape of a hardware address. Both
            // kinds that use this helper are the same up to the last word, "connected" or
            // "disconnected".
            return "blued[" + r.Num(80, 200) + "]: [BluetoothHIDDevice] Device " + r.Hex(2) + ":" +
                   r.Hex(2) + ":" + r.Hex(2) + ":" + r.Hex(2) + ":" + r.Hex(2) + ":" + r.Hex(2);
        };
        s.kinds = {
            {"wowl",
             [](Rng& r) {
                 return "kernel[0]: ARPT: " + r.Num(600000, 700000) + "." + r.Num(100000, 999999) +
                        ": AirPort_Brcm43xx::platformWoWEnable: WWEN[" +
                        std::string(r.Chance(0.5) ? "enable" : "disable") + "]";
             },
             3},
            {"exited",
             [=](Rng& r) {
                 return "com.apple.xpc.launchd[1] (" + r.PickSkewed(services) + "[" +
                        r.Num(100, 99999) + "]): Service exited with abnormal code: " + r.Num(1, 3);
             },
             3},
            {"inactive",
             [=](Rng& r) {
                 return "com.apple.xpc.launchd[1] (" + r.PickSkewed(services) +
                        "): Service only ran for " + r.Num(0, 9) +
                        " seconds. Pushing respawn out by " + r.Num(1, 10) + " seconds.";
             },
             2},
            {"wake",
             [](Rng& r) {
                 return "kernel[0]: Wake reason: " +
                        r.Pick(std::vector<std::string>{"RTC (Alarm)", "EC.LidOpen (User)",
                                                        "XHC1 (User)", "ARPT (Network)"});
             },
             2},
            {"sleep", [](Rng&) { return std::string("kernel[0]: Previous sleep cause: 5"); }, 1},
            {"symptoms",
             [](Rng& r) {
                 return "symptomsd[" + r.Num(100, 400) +
                        "]: -[NetworkAnalyticsEngine "
                        "observeValueForKeyPath:ofObject:change:context:] unexpected switch "
                        "value " +
                        r.Num(1, 3);
             },
             1},
            {"bluetooth-on", [=](Rng& r) { return bluetooth(r) + " connected"; }, 1},
            {"bluetooth-off", [=](Rng& r) { return bluetooth(r) + " disconnected"; }, 1},
        };
        styles.push_back(std::move(s));
    }

    // A phone health app's log, fields between bars.
    {
        Style s;
        s.name = "health";
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> parts = {
                "Step_LSC", "Step_SPUtils", "Step_ExtSDM", "Step_StandReportReceiver"};
            // The colon is also the separator of the fraction, so the time reads 08:01:11:500. The
            // last bar is followed directly by the message, with no blank to mark where it starts.
            return "20171223-" + Clock(line, ":") + "|" + r.Pick(parts) + "|30002312|";
        };
        s.kinds = {
            {"stand-step", [](Rng& r) { return "onStandStepChanged " + r.Num(1000, 9999); }, 4},
            {"total-steps",
             [](Rng& r) {
                 // Six numbers are joined by double hash signs into one token without blanks, so
                 // the variable parts can only be found by splitting at those signs.
                 return "getTodayTotalDetailSteps = " + r.Num(1514038440000, 1514038449999) + "##" +
                        r.Num(1000, 9999) + "##" + r.Num(100000, 999999) + "##" +
                        r.Num(1000, 9999) + "##" + r.Num(10000, 99999) + "##" +
                        r.Num(10000000, 99999999);
             },
             3},
            {"calories",
             [](Rng& r) {
                 return "calculateCaloriesWithCache totalCalories=" + r.Num(100000, 199999);
             },
             3},
            {"altitude",
             [](Rng& r) { return "calculateAltitudeWithCache totalAltitude=" + r.Num(0, 999); }, 2},
            {"report",
             [](Rng& r) {
                 return "REPORT : " + r.Num(1000, 9999) + " " + r.Num(0, 9) + " " + r.Num(0, 9) +
                        " " + r.Num(0, 9);
             },
             2},
            {"flush", [](Rng&) { return std::string("flush sensor data"); }, 1},
            {"screen-on",
             [](Rng&) { return std::string("onReceive action: android.intent.action.SCREEN_ON"); },
             1},
            {"screen-off",
             [](Rng&) { return std::string("onReceive action: android.intent.action.SCREEN_OFF"); },
             1},
            {"extend",
             [](Rng& r) {
                 return "onExtend:" + r.Num(1514038440000, 1514038449999) + " " + r.Num(0, 9) +
                        " " + r.Num(0, 9) + " " + r.Num(0, 9);
             },
             2},
        };
        styles.push_back(std::move(s));
    }

    // A cluster's syslog, with hosts and many daemons.
    {
        Style s;
        s.name = "cluster";
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> programs = {"crond(pam_unix)", "ntpd", "kernel",
                                                              "sshd(pam_unix)", "syslogd"};
            // The host is two numbers drawn apart and joined by a slash, as in "an123/an456", with
            // new values on each line. The date is fixed, so only the clock moves.
            return "Nov  9 " + Clock(line) + " an" + r.Num(100, 999) + "/an" + r.Num(100, 999) +
                   " " + r.Pick(programs) + "[" + r.Num(1000, 30000) + "]: ";
        };
        // The two commonest kinds, with weight 5 each, are fixed sentences that always name the
        // same user, so a name which elsewhere is a value is constant text here.
        s.kinds = {
            {"cron-open",
             [](Rng&) { return std::string("session opened for user root by (uid=0)"); }, 5},
            {"cron-close", [](Rng&) { return std::string("session closed for user root"); }, 5},
            {"ntp-sync",
             [](Rng& r) { return "synchronized to " + r.Ip() + ", stratum " + r.Num(1, 4); }, 2},
            {"ntp-lost", [](Rng&) { return std::string("synchronisation lost"); }, 0.5},
            {"no-topology",
             [](Rng& r) { return "ib_sm_sweep.c:" + r.Num(1000, 2000) + ": No topology change"; },
             2},
            {"sm-port",
             [](Rng& r) {
                 return "ib_sm.c:" + r.Num(1000, 2000) +
                        ": Configuration caused by discovering new ports";
             },
             1},
            {"auth-fail",
             [=](Rng& r) {
                 return "authentication failure; logname= uid=0 euid=0 tty=NODEVssh ruser= rhost=" +
                        r.Ip() + "  user=" + r.PickSkewed(*staff);
             },
             1},
            {"syslog-restart", [](Rng&) { return std::string("restart."); }, 0.1},
        };
        styles.push_back(std::move(s));
    }

    // A workstation's authentication and service log.
    {
        Style s;
        s.name = "workstation";
        s.header = [](Rng& r, long long line) {
            static const std::vector<std::string> programs = {"sudo", "su", "ftpd", "logrotate",
                                                              "cups"};
            return SyslogHeader(r, line, "combo", r.Pick(programs));
        };
        s.kinds = {
            {"sudo",
             [=](Rng& r) {
                 // The user appears as the caller and again in the home folder, so it is drawn
                 // once and both places agree.
                 const std::string who = r.PickSkewed(*staff);
                 return who + " : TTY=pts/" + r.Num(0, 5) + " ; PWD=/home/" + who +
                        " ; USER=root ; COMMAND=/usr/bin/" +
                        r.Pick(std::vector<std::string>{"apt", "systemctl", "ls", "vim"});
             },
             4},
            {"su",
             [=](Rng& r) { return "(to root) " + r.PickSkewed(*staff) + " on pts/" + r.Num(0, 5); },
             1},
            {"ftp-connect",
             [](Rng& r) {
                 // The message carries a time of its own at a random position of the clock,
                 // unrelated to the one in the header, and the constant year comes after it.
                 return "connection from " + r.Ip() + " (" + r.Num(1, 254) +
                        ".dsl.example.net) at Sun Jul 24 " + Clock(r.Int(0, 100000)) + " 2005";
             },
             3},
            {"ftp-anonymous",
             [](Rng& r) { return "ANONYMOUS FTP LOGIN FROM " + r.Ip() + ", (anonymous)"; }, 1},
            {"logrotate", [](Rng&) { return std::string("ALERT exited abnormally with [1]"); },
             0.5},
            {"cups-shutdown", [](Rng&) { return std::string("cupsd shutdown succeeded"); }, 0.3},
            {"cups-startup", [](Rng&) { return std::string("cupsd startup succeeded"); }, 0.3},
        };
        styles.push_back(std::move(s));
    }
    return styles;
}

// `lines` lines of one style, each with its kind; the same seed gives the same lines.
inline std::vector<Line> Generate(const Style& style, long long lines, std::uint64_t seed) {
    Rng rng(seed);
    std::vector<double> weights;
    double total = 0;
    // Builds running sums, so weights 3, 3 and 1 become 3, 6 and 7. The comma keeps both steps in
    // the single statement of the loop.
    for (const Kind& kind : style.kinds)
        total += kind.weight, weights.push_back(total);
    std::vector<Line> out;
    out.reserve(std::size_t(lines));
    for (long long i = 0; i < lines; ++i) {
        // One draw sets the kind, then the header and the message take theirs, each in a statement
        // of its own, so the order of these three stages is fixed.
        const double at = double(rng.Next() % 1000000) / 1000000.0 * total;
        const int kind =
            int(std::upper_bound(weights.begin(), weights.end(), at) - weights.begin());
        // A guard against a point at or above the last sum, which rounding might cause. It can't
        // help a style without kinds, where the index would be -1.
        const int k = std::min(kind, int(style.kinds.size()) - 1);
        Line line;
        line.text = style.header(rng, i);
        // Has to be read after the header is in place and before the message is added, since it is
        // the current length of the text.
        line.messageStart = line.text.size();
        line.text += style.kinds[std::size_t(k)].message(rng);
        line.kind = k;
        out.push_back(std::move(line));
    }
    return out;
}

// Lines from the first `kinds` kinds of all styles taken in turn, each in its own style's header;
// a line's kind numbers the kind among those taken.
inline std::vector<Line> GenerateMix(int kinds, long long lines, std::uint64_t seed) {
    const std::vector<Style> styles = Styles();
    // Points into `styles`, which is constant and lives to the end of the function, so the
    // pointers stay good. The lines returned own their text and don't refer to it.
    struct Taken {
        const Style* style;
        std::size_t kind;
    };
    std::vector<Taken> taken;
    // Goes round the styles, taking kind 0 of each, then kind 1 and so on. There are 22 styles, so
    // asking for 30 kinds gives the first kind of all 22 and the second of the first 8; number 22
    // is then the second kind of the first style.
    for (std::size_t k = 0; int(taken.size()) < kinds; ++k) {
        bool any = false;
        for (const Style& style : styles) {
            if (k < style.kinds.size() && int(taken.size()) < kinds) {
                taken.push_back(Taken{&style, k});
                any = true;
            }
        }
        // A round that added nothing means that all the styles are used up, so asking for more
        // kinds than exist gives all of them instead of looping for ever.
        if (!any)
            break;
    }
    Rng rng(seed);
    std::vector<Line> out;
    out.reserve(std::size_t(lines));
    for (long long i = 0; i < lines; ++i) {
        // Draws by the place in `taken` and not by the weights of the kinds. With 30 kinds the
        // first makes about 25 percent of the lines and the last under 1 percent. At least one
        // kind must have been asked for, since Skewed needs a list that isn't empty.
        const std::size_t k = rng.Skewed(taken.size());
        Line line;
        // The index counts the lines of the whole mix, so the clocks of the various styles move on
        // together even though each style supplies only some of the lines.
        line.text = taken[k].style->header(rng, i);
        line.messageStart = line.text.size();
        line.text += taken[k].style->kinds[taken[k].kind].message(rng);
        line.kind = int(k);
        out.push_back(std::move(line));
    }
    return out;
}

// The share of lines whose found group holds exactly the lines of their true kind.
inline double GroupingAccuracy(const std::vector<unsigned>& found, const std::vector<int>& truth) {
    // The group numbers and the kind numbers are never compared with each other, only the sizes of
    // the sets they form, so a table may number its patterns as it likes. `truth` must be at least
    // as long as `found`.
    std::map<unsigned, long long> foundSize;
    std::map<int, long long> truthSize;
    std::map<std::pair<unsigned, int>, long long> both;
    for (std::size_t i = 0; i < found.size(); ++i) {
        ++foundSize[found[i]];
        ++truthSize[truth[i]];
        ++both[{found[i], truth[i]}];
    }
    long long right = 0;
    for (const auto& [pair, count] : both) {
        // A pair counts when its lines are the whole group and the whole kind. With kinds 0 0 0 1
        // 1 and groups 5 5 5 6 7, group 5 matches with 3 lines, while kind 1 is split and gives
        // none, so the score is 3 of 5, or 0.6. Merging two kinds likewise costs the lines of
        // both.
        if (count == foundSize[pair.first] && count == truthSize[pair.second])
            right += count;
    }
    // No lines at all score 1.0, which also avoids dividing by zero.
    return found.empty() ? 1.0 : double(right) / double(found.size());
}

// The patterns of the lines, each fed whole or as its message.
inline rillview::PatternTable GroupLines(const std::vector<Line>& lines, bool whole) {
    // Finish takes a vector of collectors; one is enough here, as the lines are added one after
    // another in a single loop.
    std::vector<rillview::PatternCollector> parts(1);
    for (const Line& line : lines) {
        const std::string_view text(line.text);
        // The full line is passed along with the part to be grouped, which is a view into that
        // same line. The start recorded by the generator cuts the message exactly, so the result
        // measures the grouping alone, with no header detection involved.
        parts[0].Add(text, whole ? text : text.substr(line.messageStart));
    }
    return rillview::PatternTable::Finish(std::move(parts), rillview::ValueBytes::Latin1);
}

// The patterns of the lines as the program groups them: a format detected from the first few
// hundred lines, and each line's message part by it.
inline rillview::PatternTable GroupDetected(const std::vector<Line>& lines) {
    std::vector<std::string> sample;
    // Uses at most 400 lines from the start, and fewer if the log is shorter. In a mix these
    // already come from several styles, so one format has to serve them all.
    for (std::size_t i = 0; i < lines.size() && i < 400; ++i)
        sample.push_back(lines[i].text);
    const auto format =
        std::make_shared<const rillview::LogFormat>(rillview::DetectLogFormat(sample));
    rillview::LineParser parser(format);
    std::vector<rillview::PatternCollector> parts(1);
    for (const Line& line : lines) {
        // The parsed line is used at once, before the next call to the parser. The recorded
        // message start isn't consulted, so a header that is cut wrongly shows up as a lower
        // accuracy.
        const rillview::ParsedLine& parsed = parser.Parse(line.text);
        parts[0].Add(line.text, parsed.message);
    }
    return rillview::PatternTable::Finish(std::move(parts), rillview::ValueBytes::Utf8);
}

// The grouping accuracy of a table of the lines against their kinds.
inline double AccuracyOf(const rillview::PatternTable& table, const std::vector<Line>& lines) {
    std::vector<unsigned> found;
    std::vector<int> truth;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Asks for the pattern by the index in `lines` and pairs it with the kind at that index,
        // so a table made from other lines, or from these in another order, would give a
        // meaningless score.
        found.push_back(table.PatternOfLine(qint64(i)));
        truth.push_back(lines[i].kind);
    }
    return GroupingAccuracy(found, truth);
}

} // namespace kindedlogs
