#include "analysis/splitters.h"

namespace {

using rillview::kFieldCount;

// The text of the field being built. Kept characters that sit next to each other in the line
// are held as one slice and copied once; only a gap inside a field (a dropped quote or bracket,
// a doubled quote) moves the slice into a buffer. Fields nobody asked for are not tracked.
class FieldText {
public:
    explicit FieldText(QStringView line) : line_(line) {}

    void keepNext(bool keep) {
        keep_ = keep;
        start_ = end_ = 0;
        spill_.clear();
    }

    void append(qsizetype pos) {
        if (!keep_)
            return;
        if (start_ == end_) {
            start_ = pos;
            end_ = pos + 1;
        } else if (pos == end_) {
            ++end_;
        } else {
            spill_.append(line_.sliced(start_, end_ - start_));
            start_ = pos;
            end_ = pos + 1;
        }
    }

    QString take() {
        const QStringView slice = line_.sliced(start_, end_ - start_);
        if (spill_.isEmpty())
            return slice.toString();
        spill_.append(slice);
        return std::move(spill_);
    }

private:
    QStringView line_;
    bool keep_ = true;
    qsizetype start_ = 0;
    qsizetype end_ = 0;
    QString spill_;
};

// Receives every field in order; returning false from store() ends the scan early, which is
// safe because a stored field never changes afterwards.
class AllFields {
public:
    bool wants(int) const { return true; }
    bool store(int k, FieldText& text) {
        fields[k] = text.take();
        return true;
    }
    rillview::LineFields fields;
};

class OneField {
public:
    explicit OneField(int wanted) : wanted_(wanted) {}
    bool wants(int k) const { return k == wanted_; }
    bool store(int k, FieldText& text) {
        if (k != wanted_)
            return true;
        value = text.take();
        return false;
    }
    QString value;

private:
    int wanted_;
};

// Ends field k with the current text. Returns false when the scan can stop: the sink has what
// it wants, or all nine fields are stored and the rest of the line is dropped anyway.
template <typename Sink> bool EndField(int& k, FieldText& text, Sink& sink) {
    if (!sink.store(k, text))
        return false;
    ++k;
    if (k >= kFieldCount)
        return false;
    text.keepNext(sink.wants(k));
    return true;
}

template <typename Sink> void ScanApache(QStringView line, Sink& sink) {
    FieldText text(line);
    text.keepNext(sink.wants(0));
    bool inQuotes = false;
    bool inBrackets = false;
    int k = 0;
    const QChar* chars = line.data();
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size; ++i) {
        switch (chars[i].unicode()) {
        case u' ':
            if (inQuotes || inBrackets)
                text.append(i);
            else if (!EndField(k, text, sink))
                return;
            break;
        case u'"':
            inQuotes = !inQuotes;
            break;
        case u'[':
            inBrackets = true;
            break;
        case u']':
            inBrackets = false;
            break;
        default:
            text.append(i);
        }
    }
    sink.store(k, text);
}

template <typename Sink> void ScanCsv(QStringView line, Sink& sink) {
    FieldText text(line);
    text.keepNext(sink.wants(0));
    bool inQuotes = false;
    int k = 0;
    const QChar* chars = line.data();
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size; ++i) {
        switch (chars[i].unicode()) {
        case u'"':
            if (inQuotes && i + 1 < size && chars[i + 1] == u'"') {
                text.append(i); // the first of the pair stands for the quote
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
            break;
        case u',':
            if (inQuotes)
                text.append(i);
            else if (!EndField(k, text, sink))
                return;
            break;
        default:
            text.append(i);
        }
    }
    sink.store(k, text);
}

bool IsFieldNumber(int field) {
    return field >= 0 && field < kFieldCount;
}

} // namespace

namespace rillview {

bool UsesApacheSplitter(const QString& logType) {
    return logType == QLatin1String("apache");
}

QString ApacheField(QStringView line, int field) {
    if (!IsFieldNumber(field))
        return {};
    OneField sink(field);
    ScanApache(line, sink);
    return sink.value;
}

QString CsvField(QStringView line, int field) {
    if (!IsFieldNumber(field))
        return {};
    OneField sink(field);
    ScanCsv(line, sink);
    return sink.value;
}

QString SplitField(const QString& logType, QStringView line, int field) {
    return UsesApacheSplitter(logType) ? ApacheField(line, field) : CsvField(line, field);
}

LineFields SplitLine(const QString& logType, QStringView line) {
    return UsesApacheSplitter(logType) ? SplitApacheLine(line) : SplitCsvLine(line);
}

} // namespace rillview

rillview::LineFields SplitApacheLine(QStringView line) {
    AllFields sink;
    ScanApache(line, sink);
    return std::move(sink.fields);
}

rillview::LineFields SplitCsvLine(QStringView line) {
    AllFields sink;
    ScanCsv(line, sink);
    return std::move(sink.fields);
}
