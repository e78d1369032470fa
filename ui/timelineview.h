#pragma once

#include <QWidget>

#include <vector>

#include "analysis/logs/timeindex.h"

namespace rillview {

// The timeline strip above a log's list (`TimelineView`): the lines per time bucket over the
// whole log, stacked by level, the buckets as wide as the span needs (seconds to days), the part
// of the log on screen marked. A click on a bucket asks for its first line (bucketClicked);
// a drag across buckets asks for the lines of that time range (rangeSelected). It holds a copy of
// the counts it paints, nothing per line.
class TimelineView : public QWidget {
    Q_OBJECT
public:
    explicit TimelineView(QWidget* parent = nullptr);

    // The counts to show; `zone` names the local time the tip shows.
    void SetHistogram(const TimeHistogram& histogram, const QTimeZone& zone);
    void Clear();
    bool HasCounts() const { return !histogram_.empty(); }
    // The times of the rows on screen, marked on the strip; none when `shown` is false.
    void SetShownSpan(LogTime from, LogTime to, bool shown = true);

    // What the strip shows now, for tests and the tip: the buckets' width and start, and their
    // counts.
    qint64 BucketWidth() const { return width_; }
    LogTime FirstBucketStart() const { return start_; }
    int BucketCount() const { return int(buckets_.size()); }
    const TimeHistogram::Counts& BucketCounts(int index) const {
        return buckets_[std::size_t(index)];
    }
    // The bucket at x (-1 outside), and the x where bucket `index` begins.
    int BucketAt(int x) const;
    int XOfBucket(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void bucketClicked(rillview::LogTime from, rillview::LogTime to);
    void rangeSelected(rillview::LogTime from, rillview::LogTime to);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Chooses the bucket width for the strip's width and regroups the counts.
    void Layout();
    QRect BarArea() const;

    TimeHistogram histogram_;
    QTimeZone zone_;
    qint64 width_ = 0;
    LogTime start_{0};
    std::vector<TimeHistogram::Counts> buckets_;
    qint64 tallest_ = 0;
    bool shown_ = false;
    LogTime shownFrom_{0};
    LogTime shownTo_{0};
    int pressBucket_ = -1;
    int dragBucket_ = -1;
};

} // namespace rillview
