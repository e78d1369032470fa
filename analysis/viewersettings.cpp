/*
 * Keeps the viewer's highlight rules and view options in the settings store and reads them back.
 * Each rule travels as one compact JSON text, made by RuleText and parsed by RuleFromText, while
 * the options are plain integers. Both loaders catch FileError and return what they have by then;
 * both savers let it reach the caller.
 */
#include "analysis/viewersettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace rillview {

namespace {

RegistryKey RulesKey(bool create) {
    return RegistryKey::Open(ViewerKeyPath(), create).SubKey(QStringLiteral("HighlightRules"));
}

QJsonValue ColourValue(const std::optional<Rgb>& colour) {
    return colour ? QJsonValue(ColourName(*colour)) : QJsonValue();
}

std::optional<Rgb> ColourOf(const QJsonObject& object, const QString& name) {
    return ParseColour(object.value(name).toString());
}

} // namespace

QString ViewerKeyPath() {
    return QStringLiteral("SOFTWARE\\ORBENTA\\Rillview");
}

QString RuleText(const HighlightRule& rule) {
    QJsonObject object{{"text", rule.text},
                       {"regex", rule.regex},
                       {"caseSensitive", rule.caseSensitive},
                       {"wholeLine", rule.wholeLine},
                       {"enabled", rule.enabled}};
    // An unset colour leaves its name out of the JSON altogether, instead of storing a null.
    if (rule.foreground)
        object.insert("foreground", ColourValue(rule.foreground));
    if (rule.background)
        object.insert("background", ColourValue(rule.background));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<HighlightRule> RuleFromText(const QString& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON is not enough: an array such as [1] parses without error but is no rule.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // The text is the one required field; an empty string still passes, a number or a missing name
    // does not.
    if (!object.value("text").isString())
        return std::nullopt;
    HighlightRule rule;
    rule.text = object.value("text").toString();
    // toBool gives its default for a missing name or a value that is no boolean, so these three
    // fall back to false and enabled to true: {"text":"x"} is an enabled plain rule.
    rule.regex = object.value("regex").toBool();
    rule.caseSensitive = object.value("caseSensitive").toBool();
    rule.wholeLine = object.value("wholeLine").toBool();
    rule.enabled = object.value("enabled").toBool(true);
    rule.foreground = ColourOf(object, "foreground");
    rule.background = ColourOf(object, "background");
    return rule;
}

std::vector<HighlightRule> LoadHighlightRules() {
    std::vector<HighlightRule> rules;
    try {
        const RegistryKey key = RulesKey(false);
        const qint64 count = key.ReadInteger(QStringLiteral("Count"), 0);
        // Names count from 1. The second bound keeps a damaged, huge Count from looping on; a
        // Count of 0 or less reads nothing.
        for (qint64 i = 1; i <= count && i <= 10000; ++i) {
            const std::optional<QString> text = key.ReadString(QStringLiteral("Rule%1").arg(i));
            // A missing or unreadable rule is skipped and the later ones move up: with Rule2
            // broken, Rule3 becomes the second in the list.
            if (!text)
                continue;
            if (std::optional<HighlightRule> rule = RuleFromText(*text))
                rules.push_back(std::move(*rule));
        }
    } catch (const FileError&) {
        // No key yet, or a store that cannot be read: no rules, as at first start.
    }
    return rules;
}

ViewOptions LoadViewOptions() {
    ViewOptions options;
    try {
        const RegistryKey key =
            RegistryKey::Open(ViewerKeyPath(), false).SubKey(QStringLiteral("View"));
        // Any nonzero number counts as true.
        const auto flag = [&](const char* name, bool fallback) {
            return key.ReadInteger(QLatin1StringView(name), fallback ? 1 : 0) != 0;
        };
        options.fixedFont = flag("FixedFont", false);
        options.ansiColours = flag("AnsiColours", false);
        options.resultsBeside = flag("ResultsBeside", false);
        options.detectEncoding = flag("DetectEncoding", false);
        // Clamped while still 64 bits wide, so that a huge number cannot wrap when narrowed to
        // int: 40 gives 16, -20 gives -8.
        options.zoom = int(std::clamp<qint64>(key.ReadInteger(QStringLiteral("Zoom"), 0), -8, 16));
    } catch (const FileError&) {
        // Nothing kept yet.
    }
    return options;
}

void SaveViewOptions(const ViewOptions& options) {
    const RegistryKey key = RegistryKey::Open(ViewerKeyPath(), true).SubKey(QStringLiteral("View"));
    key.WriteInteger(QStringLiteral("FixedFont"), options.fixedFont);
    key.WriteInteger(QStringLiteral("Zoom"), options.zoom);
    key.WriteInteger(QStringLiteral("AnsiColours"), options.ansiColours);
    key.WriteInteger(QStringLiteral("ResultsBeside"), options.resultsBeside);
    key.WriteInteger(QStringLiteral("DetectEncoding"), options.detectEncoding);
}

void SaveHighlightRules(const std::vector<HighlightRule>& rules) {
    const RegistryKey key = RulesKey(true);
    // Values past the new Count stay in the store, but loading stops before them.
    for (std::size_t i = 0; i < rules.size(); ++i)
        key.WriteString(QStringLiteral("Rule%1").arg(i + 1), RuleText(rules[i]));
    // Written last: a store cut short by a failure keeps the count of the rules before.
    key.WriteInteger(QStringLiteral("Count"), qint64(rules.size()));
}

} // namespace rillview
