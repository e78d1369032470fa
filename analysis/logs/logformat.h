#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <memory>
#include <string>
#include <vector>

#include "analysis/logs/timestamp.h"
#include "logdata/units.h"

namespace rillview {

// What a log's lines are, as detection learnt it from a sample: where each line's time, level,
// source and message stand. Nothing is configured; LineParser reads lines by it.
enum class LogKind : quint8 {
    Plain,  // no time and no level found: each line is a record and all of it is the message
    Text,   // lines of text with a header (time, level, source) before the message
    Json,   // JSON lines: one object per line, fields by key
    Logfmt, // key=value pairs
};

// How the message of a text line is told from its header.
enum class MessageRule : quint8 {
    AfterTime, // everything after the time (and a level before it)
    Colon,     // after the first header token that ends with ':' (a tag, a logger)
    Separator, // after the last separator token (- or |) following the level
    Fixed,     // after a set number of header tokens (a level column, a padded source column)
    Syslog5424 // after host, app, process, message ID and structured data
};

struct TextLayout {
    bool pri = false; // lines start with a syslog <priority>
    bool hasTime = false;
    TimeLayout time;
    int timeToken = 0; // the blank-separated token of the line the time starts in
    int timeSkip = 0;  // bytes into that token where it starts, in most lines
    // Tokens after the time: where the level stands in most lines (-1: none found), and a
    // single-letter level column (logcat's V D I W E F).
    int levelToken = -1;
    int letterToken = -1;
    bool levelBeforeTime = false;
    MessageRule rule = MessageRule::AfterTime;
    int ruleToken = 0;         // the colon, separator or first message token, by the rule
    int sourceToken = -1;      // a source column at a set token
    bool prefixSource = false; // the first token before the time names the source (a client)
};

// The keys of a structured line (JSON or logfmt) that hold what text lines hold in a header.
struct StructuredKeys {
    std::vector<std::string> columns;         // the sample's top-level keys, in first-seen order
    std::string time, level, message, source; // empty where the sample has none
    // How the time key's texts are written (a number, or a text of digits, is seconds since
    // the epoch, or ms, us or ns by its size).
    TimeLayout timeLayout;
};

struct LogFormat {
    LogKind kind = LogKind::Plain;
    TextLayout text;
    StructuredKeys keys;
    // What times without a zone are in (the machine's zone unless a test says otherwise), and
    // the moment years and dates that lines leave out are counted back from: the modification
    // time of the file the user opened, or the time of reading for a pipe.
    QTimeZone zone;
    LogTime reference{0};

    bool HasTimes() const;
    bool HasLevels() const;
    // A short description for a window or a message: "times, levels and sources (JSON lines)".
    QString Describe() const;
};
using SharedFormat = std::shared_ptr<const LogFormat>;

struct DetectOptions {
    QTimeZone zone = QTimeZone::systemTimeZone();
    QDateTime reference = QDateTime::currentDateTimeUtc();
};

// Learns the format of a log from sample lines (UTF-8, no line breaks; SampleLines gives
// them). Plain when the lines show neither times nor levels.
LogFormat DetectLogFormat(const std::vector<std::string>& lines, const DetectOptions& options = {});

} // namespace rillview
