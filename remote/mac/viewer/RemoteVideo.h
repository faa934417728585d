#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <memory>

struct SwsContext;

namespace molvik {

class RemoteSession;
namespace remote {
class FrameProbe;
}

// The other computer's screen as the viewer sees it: the received track's
// latest picture, scaled to fit with its shape kept and black around it;
// all black while there is no track. Pictures arrive on the library's
// thread and are drawn on the next paint, so a busy main thread skips
// pictures rather than queueing them.
class RemoteVideo : public QWidget {
    Q_OBJECT
public:
    // Follows the session's received track, a new one as it comes.
    explicit RemoteVideo(RemoteSession& session, QWidget* parent = nullptr);
    // Shows one probe's pictures (none: black).
    explicit RemoteVideo(std::shared_ptr<remote::FrameProbe> probe, QWidget* parent = nullptr);
    ~RemoteVideo() override;

    // The received picture's size in pixels; empty before the first.
    QSize pictureSize() const { return m_pictureSize; }
    // Where the picture is drawn, in this widget's coordinates; empty while
    // it is black.
    QRect pictureRect() const { return fit(m_pictureSize, rect()); }
    // A picture of `picture`'s shape, as large as fits in `bounds`, centred.
    static QRect fit(QSize picture, QRect bounds);

    void setProbe(std::shared_ptr<remote::FrameProbe> probe);

Q_SIGNALS:
    // The first picture, and each of another size.
    void pictureSizeChanged(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Inbox;
    void take();

    QPointer<RemoteSession> m_session;
    std::shared_ptr<remote::FrameProbe> m_probe;
    int m_attachment = 0;
    std::shared_ptr<Inbox> m_inbox;
    QSize m_pictureSize;
    // The last picture converted for the screen, at the size it was drawn.
    QImage m_shown;
    bool m_stale = true;
    SwsContext* m_scaler = nullptr;
};

} // namespace molvik
