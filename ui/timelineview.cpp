/*
 * Draws a histogram of log lines over time as stacked bars, one colour for each level, and lets
 * the user pick a time span with the mouse. Layout regroups the histogram into buckets that fit
 * the widget's width and sets start_, width_ and tallest_; painting, hit testing and tooltips all
 * read these. Bucket i covers the time from start_ + i * width_ up to the start of the next. A
 * press and a release in one bucket emit bucketClicked, a drag across several emits rangeSelected.
 */
#include "ui/timelineview.h"

#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

#include "ui/levelcolours.h"

namespace rillview {

namespace {

constexpr int kMinBucketPixels = 3;
constexpr int kMargin = 2;
// Bottom first: what matters most stays visible at the foot of each bar.
constexpr LogLevel kStackOrder[] = {LogLevel::Critical, LogLevel::Error, LogLevel::Warning,
                                    LogLevel::Notice,   LogLevel::Info,  LogLevel::Debug,
                                    LogLevel::Trace,    LogLevel::None};

qint64 Total(const TimeHistogram::Counts& counts) {
    qint64 sum = 0;
    for (const qint64 c : counts)
        sum += c;
    return sum;
}

} // namespace

TimelineView::TimelineView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TimelineView"));
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TimelineView::sizeHint() const {
    return {400, fontMetrics().height() * 4};
}

QSize TimelineView::minimumSizeHint() const {
    return {100, fontMetrics().height() * 3};
}

void TimelineView::SetHistogram(const TimeHistogram& histogram, const QTimeZone& zone) {
    histogram_ = histogram;
    zone_ = zone;
    Layout();
    update();
}

void TimelineView::Clear() {
    histogram_ = TimeHistogram();
    buckets_.clear();
    // A zero width divides nothing: with no buckets, paintEvent returns before it places a span.
    width_ = 0;
    shown_ = false;
    update();
}

void TimelineView::SetShownSpan(LogTime from, LogTime to, bool shown) {
    if (shown == shown_ && from == shownFrom_ && to == shownTo_)
        return;
    shown_ = shown;
    // Ordered here, so that paintEvent can take the first time as the left edge.
    shownFrom_ = std::min(from, to);
    shownTo_ = std::max(from, to);
    update();
}

QRect TimelineView::BarArea() const {
    return rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

void TimelineView::Layout() {
    buckets_.clear();
    tallest_ = 0;
    if (histogram_.empty())
        return;
    const int pixels = std::max(1, BarArea().width());
    // Both ends count, hence the + 1.
    const qint64 span = histogram_.last() - histogram_.first() + 1;
    const std::vector<qint64> widths = histogram_.ViewWidths();
    // Used when no width in the list fits, as in a very narrow widget.
    qint64 chosen = widths.empty() ? histogram_.width() : widths.back();
    for (const qint64 w : widths) {
        // Takes the first width whose buckets, rounded up, get at least kMinBucketPixels each. In
        // 396 pixels 132 buckets fit: a span of 600 needs 600 buckets of width 1, which is too
        // many, but 120 of width 5.
        if ((span + w - 1) / w <= pixels / kMinBucketPixels) {
            chosen = w;
            break;
        }
    }
    width_ = chosen;
    LogTime start;
    // Asks for no buckets: the call is there for the start, which the count below needs.
    histogram_.Regroup(width_, histogram_.first(), 0, start);
    // The + 1 takes in the bucket that holds the last time: start 0, last 599 and width 5 give 119
    // + 1 = 120. There are at most as many buckets as pixels.
    const int count = int(std::min<qint64>((histogram_.last() - start) / width_ + 1, pixels));
    buckets_ = histogram_.Regroup(width_, histogram_.first(), count, start_);
    for (const TimeHistogram::Counts& counts : buckets_)
        tallest_ = std::max(tallest_, Total(counts));
}

void TimelineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The bucket width depends on the widget's width, so it is chosen anew.
    Layout();
}

// Each edge is worked out from the index, so rounding does not add up: 30 buckets in 100 pixels
// start at 0, 3, 6, 10. The index one past the last gives the right end, which paintEvent uses to
// close the last bar.
int TimelineView::XOfBucket(int index) const {
    const QRect area = BarArea();
    if (buckets_.empty())
        return area.left();
    return area.left() + int(qint64(index) * area.width() / qint64(buckets_.size()));
}

// Gives -1 outside the bar area or without buckets; callers must check before indexing.
int TimelineView::BucketAt(int x) const {
    const QRect area = BarArea();
    if (buckets_.empty() || x < area.left() || x > area.right())
        return -1;
    const qint64 i = qint64(x - area.left()) * qint64(buckets_.size()) / std::max(1, area.width());
    return int(std::clamp<qint64>(i, 0, qint64(buckets_.size()) - 1));
}

void TimelineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.color(QPalette::Base));
    painter.setPen(pal.color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (buckets_.empty() || tallest_ <= 0)
        return;
    const QRect area = BarArea();
    for (int i = 0; i < BucketCount(); ++i) {
        const int x0 = XOfBucket(i);
        // Bars wider than 3 pixels give up one as a gap: edges 10 and 14 fill 10 to 12. Narrower
        // ones touch, and each keeps at least one pixel.
        const int x1 = std::max(x0 + 1, XOfBucket(i + 1) - (XOfBucket(i + 1) - x0 > 3 ? 1 : 0));
        const TimeHistogram::Counts& counts = buckets_[std::size_t(i)];
        qint64 below = 0;
        for (const LogLevel level : kStackOrder) {
            const qint64 n = counts[std::size_t(level)];
            if (n == 0)
                continue;
            // Both edges come from the running total, so the levels join without gaps. With a
            // height of 40 and a tallest bar of 80 lines, 20 critical lines fill 10 pixels and 10
            // errors the 5 above them.
            const int bottom = area.bottom() - int(below * area.height() / tallest_);
            below += n;
            int top = area.bottom() - int(below * area.height() / tallest_);
            top = std::min(top, bottom - 1); // a bar of one line still shows
            painter.fillRect(QRect(QPoint(x0, top + 1), QPoint(x1 - 1, bottom)),
                             LevelColour(level, pal));
        }
    }
    const auto spanRect = [&](LogTime from, LogTime to) {
        const auto xOf = [&](LogTime t) {
            const double share = double(t - start_) / double(width_ * qint64(BucketCount()));
            // Times outside the buckets are held at the nearest edge, so a span reaching past them
            // is cut off there.
            return area.left() + int(std::clamp(share, 0.0, 1.0) * area.width());
        };
        return QRect(QPoint(xOf(from), area.top()),
                     QPoint(std::max(xOf(from) + 1, xOf(to)), area.bottom()));
    };
    QColor mark = pal.color(QPalette::Highlight);
    if (shown_) {
        const QRect r = spanRect(shownFrom_, shownTo_);
        mark.setAlpha(60);
        painter.fillRect(r, mark);
        mark.setAlpha(220);
        painter.setPen(QPen(mark, 1));
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    }
    // Shown once the drag has left the bucket it began in; until then a release would be a click.
    if (pressBucket_ >= 0 && dragBucket_ >= 0 && dragBucket_ != pressBucket_) {
        const int a = std::min(pressBucket_, dragBucket_), b = std::max(pressBucket_, dragBucket_);
        QColor selection = pal.color(QPalette::Highlight);
        selection.setAlpha(90);
        painter.fillRect(
            QRect(QPoint(XOfBucket(a), area.top()), QPoint(XOfBucket(b + 1) - 1, area.bottom())),
            selection);
    }
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press outside the bars stores -1, and the move and release handlers then ignore it.
    pressBucket_ = dragBucket_ = BucketAt(event->position().toPoint().x());
    update();
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) {
    if (pressBucket_ < 0)
        return;
    // Held within the bars, so a drag that leaves the widget still selects up to the first or last
    // bucket.
    const int at =
        BucketAt(std::clamp(event->position().toPoint().x(), BarArea().left(), BarArea().right()));
    if (at >= 0 && at != dragBucket_) {
        dragBucket_ = at;
        update();
    }
}

void TimelineView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pressBucket_ < 0)
        return;
    const int a = std::min(pressBucket_, dragBucket_), b = std::max(pressBucket_, dragBucket_);
    // The drag ends before the signals go out, and the times are worked out first too, since a
    // slot may set another histogram and so change start_ and width_.
    pressBucket_ = dragBucket_ = -1;
    update();
    const LogTime from = start_ + qint64(a) * width_;
    // The end is the start of the bucket after b: with start 1000 and width 10, buckets 2 to 4
    // give 1020 to 1050.
    const LogTime to = start_ + qint64(b + 1) * width_;
    if (a == b)
        emit bucketClicked(from, to);
    else
        emit rangeSelected(from, to);
}

bool TimelineView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int i = BucketAt(help->pos().x());
        if (i < 0) {
            QToolTip::hideText();
            return true;
        }
        const TimeHistogram::Counts& counts = buckets_[std::size_t(i)];
        ZoneClock clock(zone_);
        const LogTime from = start_ + qint64(i) * width_;
        const QLocale locale;
        QString tip =
            QStringLiteral("%1 to %2: %3 lines")
                .arg(FormatLocalTime(from, 0, clock), FormatLocalTime(from + width_, 0, clock),
                     locale.toString(Total(counts)));
        // Critical lines are counted among the errors.
        const qint64 errors =
            counts[std::size_t(LogLevel::Error)] + counts[std::size_t(LogLevel::Critical)];
        const qint64 warnings = counts[std::size_t(LogLevel::Warning)];
        if (errors > 0 || warnings > 0)
            tip += QStringLiteral(" (%1 errors, %2 warnings)")
                       .arg(locale.toString(errors), locale.toString(warnings));
        QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

} // namespace rillview
