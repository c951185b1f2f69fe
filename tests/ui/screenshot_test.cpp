#include "ui/frame_view.h"
#include "ui/quillon_view.h"

#include "offscreen_app.h"
#include "tests/model/fake_source.h"
#include "tests/model/model_fixture.h"
#include "tests/support/synthetic_pattern.h"

#include <QDir>
#include <QTest>

namespace quillon {
namespace {

// The whole window in a busy state, saved for the README (scripts/update-screenshot.sh copies
// it there). Written to QUILLON_SCREENSHOT_DIR, else to the test's working folder.
class ScreenshotTest : public ModelFixture {
protected:
    void SetUp() override { offscreenApp(); }
};

TEST_F(ScreenshotTest, WholeWindowWithAPicture) {
    catalogue = {{"share:display:1", "Display 1 (2560 x 1440)"}, {"share:window:7", "Mixer"}};
    std::shared_ptr<FakeSource> source;
    factories.share = [&](const std::string&, const std::string& name) {
        source = std::make_shared<FakeSource>(name);
        return source;
    };
    auto frameView = std::make_shared<FrameView>();
    launch({}, [&](QuillonModel::Dependencies& deps) { deps.framePreview = frameView; });
    QuillonView view(model, frameView);
    view.resize(view.sizeHint());
    view.show();
    ASSERT_TRUE(source);

    auto picture = PixelBufferPool::make(1280, 720, PixelFormat::nv12)->draw();
    drawSyntheticPattern(*picture, 40);
    source->push(picture, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameView->converted() >= 1; }, 10000));
    QTest::qWait(0);

    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.size(), view.size() * view.devicePixelRatioF());
    const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOT_DIR", QDir::currentPath());
    QDir().mkpath(folder);
    ASSERT_TRUE(shot.save(folder + "/window.png"));
}

}  // namespace
}  // namespace quillon
