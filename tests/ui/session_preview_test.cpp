// A capture device's own preview: attached to its session only while the window can be seen,
// and shown in place of the frame preview while such a device is chosen.
#include "ui/frame_preview.h"
#include "ui/frame_view.h"
#include "ui/quillon_view.h"
#include "ui/session_preview.h"

#include "offscreen_app.h"
#include "sources/preview_session.h"
#include "tests/model/fake_source.h"
#include "tests/model/model_fixture.h"

#include <QTest>

namespace quillon {
namespace {

PixelBufferRef picture() { return PixelBufferPool::make(64, 36, PixelFormat::nv12)->draw(); }

// Offers pictures until the view has converted `count`, or gives up after a while.
bool shownAfterOffers(PreviewSession& session, FrameView& view, int64_t count) {
    return QTest::qWaitFor(
        [&] {
            session.offer(picture());
            return view.converted() >= count;
        },
        10000);
}

TEST(SessionPreviewTest, AttachedOnlyWhileTheWindowCanBeSeen) {
    offscreenApp();
    auto view = std::make_shared<FrameView>();
    auto session = std::make_shared<PreviewSession>();
    SessionPreview preview(view);
    preview.show(session);
    EXPECT_EQ(preview.attached(), session);
    ASSERT_TRUE(shownAfterOffers(*session, *view, 1));

    preview.setVisible(false);
    EXPECT_EQ(preview.attached(), nullptr);
    QTest::qWait(50);  // any drain under way ends
    const int64_t before = view->converted();
    for (int i = 0; i < 5; ++i) session->offer(picture());
    QTest::qWait(50);
    EXPECT_EQ(view->converted(), before) << "a hidden window converts nothing";

    preview.setVisible(true);
    EXPECT_EQ(preview.attached(), session);
    EXPECT_TRUE(shownAfterOffers(*session, *view, before + 1));

    // The same session again keeps its attachment; none detaches.
    preview.show(session);
    EXPECT_EQ(preview.attached(), session);
    preview.show(nullptr);
    EXPECT_EQ(preview.attached(), nullptr);
}

// A capture device with a preview session of its own.
class FakeDevice : public FakeSource {
public:
    using FakeSource::FakeSource;
    std::shared_ptr<PreviewSession> previewSession() const override { return session; }
    std::shared_ptr<PreviewSession> session = std::make_shared<PreviewSession>();
};

class SessionInWindowTest : public ModelFixture {
protected:
    void SetUp() override { offscreenApp(); }
};

TEST_F(SessionInWindowTest, ACaptureDeviceTakesThePreviewsPlaceUntilAScreenIsChosen) {
    catalogue = {{"usb-cam", "Desk Camera"}, {"share:display:1", "Display 1"}};
    std::shared_ptr<FakeDevice> camera;
    factories.captureDevice = [&](const std::string&) { return camera = std::make_shared<FakeDevice>("Desk Camera"); };
    factories.share = [](const std::string&, const std::string& name) { return std::make_shared<FakeSource>(name); };
    settings().set("quillonDevice", "usb-cam");
    auto frameView = std::make_shared<FrameView>();
    launch({}, [&](QuillonModel::Dependencies& deps) { deps.framePreview = frameView; });
    QuillonView view(model, frameView);
    view.resize(view.sizeHint());
    view.show();
    ASSERT_TRUE(camera);
    auto* sessionPreview = view.findChild<QWidget*>("sessionPreview");
    auto* framePreview = view.findChild<QWidget*>("preview");
    EXPECT_TRUE(sessionPreview->isVisible());
    EXPECT_FALSE(framePreview->isVisible());

    // Minimised: the device's session has nobody attached, so it hands pictures to nobody.
    view.setWindowVisible(false);
    bool delivered = false;
    camera->session->attach([&](const PixelBufferRef&) { delivered = true; });
    view.setWindowVisible(true);
    camera->session->offer(picture());
    EXPECT_FALSE(delivered) << "the window attached its own view again, replacing the test's";

    model->setDeviceID("share:display:1");
    EXPECT_FALSE(sessionPreview->isVisible());
    EXPECT_TRUE(framePreview->isVisible());
}

}  // namespace
}  // namespace quillon
