#include "analysis/EventLogReader.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "logdata/linewriter.h"
#include "platform/errors.h"

namespace rillview {
namespace {

constexpr std::uint32_t kBatchSize = 101;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// The event handles of one EvtNext batch; those not yet taken are closed on destruction.
class EventBatch {
public:
    EventBatch() = default;
    ~EventBatch() {
        for (; taken_ < count_; ++taken_)
            EvtClose(handles_[taken_]);
    }
    EventBatch(const EventBatch&) = delete;
    EventBatch& operator=(const EventBatch&) = delete;

    bool fetch(EVT_HANDLE query) {
        std::uint32_t returned = 0;
        if (!EvtNext(query, kBatchSize, handles_.data(), 0, 0, &returned))
            return false;
        count_ = std::min(returned, kBatchSize);
        taken_ = 0;
        return true;
    }
    bool hasNext() const { return taken_ < count_; }
    EVT_HANDLE takeNext() { return handles_[taken_++]; }

private:
    std::array<EVT_HANDLE, kBatchSize> handles_{};
    std::uint32_t count_ = 0;
    std::uint32_t taken_ = 0;
};

QString eventCsvLine(EVT_HANDLE event) {
    const QString xml = RenderEventXml(event);
    QString message = FormatEventMessage(event);
    if (message.isEmpty())
        message = JoinDataValues(xml);
    const QString fields[] = {
        GetElementText(xml, QStringLiteral("Level")),
        GetAttributeValue(xml, QStringLiteral("TimeCreated"), QStringLiteral("SystemTime")),
        GetAttributeValue(xml, QStringLiteral("Provider"), QStringLiteral("Name")),
        GetElementText(xml, QStringLiteral("EventID")),
        GetElementText(xml, QStringLiteral("Task")),
        GetAttributeValue(xml, QStringLiteral("Security"), QStringLiteral("UserID")),
        GetElementText(xml, QStringLiteral("Computer")),
        message,
    };
    QString line;
    for (const QString& field : fields) {
        if (!line.isEmpty())
            line += u',';
        line += CsvQuote(field);
    }
    return line;
}

bool isTrimmedAtEnd(QChar c) {
    return c == u'.' || c.isSpace() || c.category() == QChar::Other_Control;
}

// The UTF-16 text before the first NUL of `units` code units.
QString textUpToNul(const char16_t* data, size_t units) {
    const char16_t* end = std::find(data, data + units, u'\0');
    return QString::fromUtf16(data, end - data);
}

} // namespace

QString EvtxRejectionText(std::uint32_t code) {
    QString reason = SystemErrorMessage(code);
    qsizetype keep = reason.size();
    while (keep > 0 && isTrimmedAtEnd(reason[keep - 1]))
        --keep;
    reason.truncate(keep);
    return QStringLiteral("Windows rejected the file. Error Code: ") + QString::number(code) +
           QStringLiteral("\r\n") + reason;
}

} // namespace rillview

EvtxConversion ConvertEvtxFile(const QString& source, const QString& target,
                               rillview::JobControl* control) {
    const rillview::EvtHandleGuard query(
        EvtQuery(nullptr, reinterpret_cast<const char16_t*>(source.utf16()), u"*",
                 EvtQueryFilePath | EvtQueryForwardDirection));
    if (!query.get()) {
        const std::uint32_t code = rillview::EvtGetLastError();
        return {false, code, rillview::EvtxRejectionText(code)};
    }
    // Declared after the query so that it is closed first on every path.
    rillview::Utf8LineFile writer(target);
    rillview::EventBatch batch;
    if (control)
        control->SetTotal(std::max<std::int64_t>(0, rillview::QueryEventCount(query.get())));
    qint64 written = 0;
    while (batch.fetch(query.get())) {
        while (batch.hasNext()) {
            const rillview::EvtHandleGuard event(batch.takeNext());
            writer.WriteLine(rillview::eventCsvLine(event.get()));
            rillview::ReportStep(control, ++written);
        }
    }
    writer.Commit();
    return {true, 0, {}};
}

QString RenderEventXml(EVT_HANDLE event) {
    std::uint32_t used = 0;
    std::uint32_t properties = 0;
    EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &properties);
    if (used == 0)
        return {};
    try {
        std::vector<char16_t> buffer((used + 1) / 2);
        if (!EvtRender(nullptr, event, EvtRenderEventXml, used, buffer.data(), &used, &properties))
            return {};
        return rillview::textUpToNul(buffer.data(), buffer.size());
    } catch (const std::bad_alloc&) {
        return {}; // an event too large to hold renders as empty fields, like any failed call
    }
}

QString FormatEventMessage(EVT_HANDLE event) {
    std::uint32_t used = 0;
    if (EvtFormatMessage(nullptr, event, 0, 0, nullptr, EvtFormatMessageEvent, 0, nullptr, &used))
        return {};
    if (rillview::EvtGetLastError() != rillview::kErrorInsufficientBuffer || used == 0)
        return {};
    try {
        std::vector<char16_t> buffer(used);
        if (!EvtFormatMessage(nullptr, event, 0, 0, nullptr, EvtFormatMessageEvent, used,
                              buffer.data(), &used))
            return {};
        return rillview::textUpToNul(buffer.data(), buffer.size());
    } catch (const std::bad_alloc&) {
        return {}; // an event too large to hold renders as empty fields, like any failed call
    }
}

QString JoinDataValues(const QString& xml) {
    static const QString open = QStringLiteral("<Data>");
    static const QString close = QStringLiteral("</Data>");
    QString result;
    qsizetype start = xml.indexOf(open);
    while (start >= 0) {
        const qsizetype end = xml.indexOf(close, start + open.size());
        if (end < 0)
            break;
        if (!result.isEmpty())
            result += QStringLiteral(" | ");
        result += QStringView(xml).mid(start + open.size(), end - start - open.size());
        start = xml.indexOf(open, end);
    }
    return result;
}

QString GetElementText(const QString& xml, const QString& name) {
    const qsizetype start = xml.indexOf(u'<' + name);
    if (start < 0)
        return {};
    const qsizetype tagEnd = xml.indexOf(u'>', start);
    if (tagEnd < 0)
        return {};
    const qsizetype close = xml.indexOf(QStringLiteral("</") + name + u'>', tagEnd + 1);
    if (close < 0)
        return {};
    return xml.mid(tagEnd + 1, close - tagEnd - 1);
}

QString GetAttributeValue(const QString& xml, const QString& element, const QString& attribute) {
    const qsizetype start = xml.indexOf(u'<' + element);
    if (start < 0)
        return {};
    const QString marker = attribute + QStringLiteral("=\"");
    const qsizetype found = xml.indexOf(marker, start);
    if (found < 0)
        return {};
    const qsizetype valueStart = found + marker.size();
    const qsizetype valueEnd = xml.indexOf(u'"', valueStart);
    if (valueEnd < 0)
        return {};
    return xml.mid(valueStart, valueEnd - valueStart);
}

QString CsvQuote(const QString& text) {
    QString field = text;
    field.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    field.replace(u'\n', u' ');
    field.replace(u'"', QStringLiteral("\"\""));
    return u'"' + field + u'"';
}
