#include "logdata/rows/rowsource.h"

namespace rillview {

QStringList RowSource::Texts() const {
    QStringList texts;
    texts.reserve(qsizetype(Count()));
    ForEachLine([&](const QString& text) { texts.append(text); });
    return texts;
}

QStringList RowSource::RowTexts() const {
    QStringList texts;
    texts.reserve(qsizetype(Count()));
    ForEachRow([&](const Row& row) { texts.append(DisplayText(row)); });
    return texts;
}

} // namespace rillview
