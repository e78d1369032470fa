// Writes Apache combined-format access logs of a requested size, for the benchmarks.
//   genlog <folder> <size, e.g. 2G, 300M, 4096> [lf] [crlf] [utf16le]
// Each variant goes to <folder>/access-<size>[-crlf|-utf16le].log: LF line ends, CR LF line
// ends, or UTF-16 LE with its byte-order mark and CR LF ends. The same seed gives the same bytes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "bench/sizearg.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Makes up web server access lines and writes them to one file per requested variant. main checks
// the size and calls Generate for each variant in turn; Generate takes lines from a LineMaker,
// adds the line end, widens the bytes for UTF-16 and writes in blocks of about 4 MiB. Each file
// gets a new LineMaker with the same fixed seed and clock, so the variants carry the same sequence
// of requests and differ in encoding, line ends and how many lines fit the size.
const char* const kMethods[] = {"GET", "GET", "GET", "GET", "POST", "HEAD", "PUT", "DELETE"};
const char* const kWords[] = {"index", "Images",   "static", "API",  "v2",
                              "Users", "login",    "Search", "cart", "Checkout",
                              "blog",  "Archive",  "2023",   "news", "Products",
                              "item",  "Download", "assets", "CSS",  "main"};
const char* const kExtensions[] = {".html", ".php", ".png", ".js", ".css", "", "", ".json"};
// Repeated entries weight the draw: five of the ten are 200, so about half the lines get that
// status.
const int kStatuses[] = {200, 200, 200, 200, 200, 304, 301, 404, 500, 403};
const char* const kAgents[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/118.0.0.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/119.0",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.0 Mobile/15E148 Safari/604.1",
    "curl/8.4.0"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The array's length comes from its type, so a table can grow or shrink without a count to update.
template <typename T, std::size_t N> const T& Pick(std::mt19937_64& random, const T (&items)[N]) {
    return items[random() % N];
}

class LineMaker {
public:
    std::string Next() {
        char text[512];
        // Moves on 0, 1 or 2 seconds, so neighbouring lines may share a time but do not go back.
        seconds_ += random_() % 3;
        const long s = seconds_;
        std::string path;
        const int depth = 1 + int(random_() % 3);
        for (int i = 0; i < depth; ++i)
            path += std::string("/") + Pick(random_, kWords);
        path += Pick(random_, kExtensions);
        if (random_() % 4 == 0)
            path += "?q=" + std::string(Pick(random_, kWords)) +
                    "&page=" + std::to_string(random_() % 50);
        // Drawn before the line is formatted because it is used twice: printed, and to give a 304,
        // which has no body, a size of 0.
        const int status = Pick(random_, kStatuses);
        // Months are 28 days, or 2,419,200 seconds, so each day number is valid in every month:
        // 90,061 seconds give 02/Jan/2023:01:01:01. After twelve such months the date starts again
        // at January 2023. snprintf returns the untruncated length, so a line must stay under 512
        // bytes for the copy below.
        const int length = std::snprintf(
            text, sizeof text,
            "%u.%u.%u.%u - - [%02ld/%s/2023:%02ld:%02ld:%02ld +0000] \"%s %s HTTP/1.1\" %d %u "
            "\"https://www.example.com/%s\" \"%s\"",
            unsigned(10 + random_() % 200), unsigned(random_() % 256), unsigned(random_() % 256),
            unsigned(1 + random_() % 254), 1 + (s / 86400) % 28, kMonths[(s / 2419200) % 12],
            (s / 3600) % 24, (s / 60) % 60, s % 60, Pick(random_, kMethods), path.c_str(), status,
            unsigned(status == 304 ? 0 : 200 + random_() % 50000), Pick(random_, kWords),
            Pick(random_, kAgents));
        return std::string(text, std::size_t(length));
    }

private:
    std::mt19937_64 random_{20231010};
    long seconds_ = 0;
};

bool Generate(const QString& path, qint64 size, const QString& variant) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    const bool utf16 = variant == "utf16le";
    const std::string end = variant == "lf" ? "\n" : "\r\n";
    LineMaker maker;
    QByteArray block;
    block.reserve(4 << 20);
    qint64 written = 0;
    // The mark counts towards the size, so a size of 1 or 2 gives a file with the mark alone.
    if (utf16)
        block.append("\xFF\xFE", 2);
    // Tested before each line, over flushed and buffered bytes together, so the file ends on a
    // whole line and passes the size by less than one line.
    while (written + block.size() < size) {
        const std::string line = maker.Next() + end;
        if (utf16) {
            // Low byte first, then a zero: 'G' becomes 47 00.
            for (char c : line) // the lines are ASCII
                block.append(c).append('\0');
        } else {
            block.append(line.data(), qsizetype(line.size()));
        }
        if (block.size() >= (4 << 20)) {
            if (file.write(block) != block.size())
                return false;
            written += block.size();
            block.clear();
        }
    }
    return file.write(block) == block.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: genlog <folder> <size, e.g. 2G> [lf] [crlf] [utf16le]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString sizeText = QString::fromLocal8Bit(argv[2]);
    const qint64 size = ParseSize(sizeText);
    if (size <= 0) {
        std::fprintf(stderr, "not a size: %s\n", argv[2]);
        return 2;
    }
    std::vector<QString> variants;
    for (int i = 3; i < argc; ++i)
        variants.push_back(QString::fromLocal8Bit(argv[i]));
    if (variants.empty())
        variants.push_back("lf");
    QDir().mkpath(folder);
    for (const QString& variant : variants) {
        // Checked as each variant's turn comes, so the files of earlier variants are already
        // written when a later name is refused.
        if (variant != "lf" && variant != "crlf" && variant != "utf16le") {
            std::fprintf(stderr, "unknown variant %s (lf, crlf, utf16le)\n", qPrintable(variant));
            return 2;
        }
        // 2G with crlf gives access-2g-crlf.log; lf adds no suffix.
        const QString path = QDir(folder).filePath(
            QStringLiteral("access-%1%2.log")
                .arg(sizeText.toLower(), variant == "lf" ? QString() : "-" + variant));
        if (!Generate(path, size, variant))
            return 1;
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
