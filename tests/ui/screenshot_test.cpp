#include "ui/frame_view.h"
#include "ui/meter_bank.h"
#include "ui/quillon_view.h"

#include "roster_view.h"
#include "tests/model/fake_sound.h"
#include "tests/model/fake_source.h"
#include "tests/support/synthetic_pattern.h"

#include <QDir>

namespace quillon {
namespace {

// The whole window in a busy state, saved for the README (scripts/update-screenshot.sh copies
// it there): a picture, sound meters moving, a set-top box watching and one nearby. Written to
// QUILLON_SCREENSHOT_DIR, else to the test's working folder, as window.png, or window@2x.png
// when Qt scales the window (QT_SCALE_FACTOR=2).
class ScreenshotTest : public RosterView {};

TEST_F(ScreenshotTest, WholeWindowWithAPictureMetersAndAWatchingBox) {
    catalogue = {{"share:display:1", "Display 1 (2560 x 1440)"}, {"share:window:7", "Mixer"}};
    std::shared_ptr<FakeSource> source;
    factories.share = [&](const std::string&, const std::string& name) {
        source = std::make_shared<FakeSource>(name);
        return source;
    };
    auto sound = std::make_shared<FakeSoundService>();
    sound->deviceList = {{1, "Studio Interface", 8, 0, 48000}};
    settings().set("quillonSound", "Studio Interface");
    pairedBefore({{"Living Room", "127.0.0.1", 7300, "TV-LIVING"}}, "TV-LIVING");
    launchView([&](QuillonModel::Dependencies& deps) { deps.sound = sound; });
    ASSERT_TRUE(source);
    announce("Bedroom", 9, "TV-BEDROOM");

    const auto viewer = watch();
    ASSERT_TRUE(until([&] {
        loop.advance(QuillonModel::kTickSeconds);
        return !model->watchingTVs().empty() && !model->nearbyTVs().empty();
    }));

    auto picture = PixelBufferPool::make(1280, 720, PixelFormat::nv12)->draw();
    drawSyntheticPattern(*picture, 40);
    source->push(picture, 0);
    source->set(Stats{.width = 2560, .height = 1440, .fps = 30, .frames = 900, .lastHost = 1});
    loop.advance(QuillonModel::kTickSeconds);

    // Eight channels at different levels, one of them near the top.
    ASSERT_NE(sound->last, nullptr);
    const float peaks[8] = {0.5f, 0.42f, 0.2f, 0.12f, 0.9f, 0.3f, 0.06f, 0.25f};
    std::vector<float> block(480 * 8);
    for (size_t i = 0; i < block.size(); ++i) block[i] = peaks[i % 8];
    sound->last->handler(block.data(), 480, 8, 1'000'000);
    loop.advance(QuillonModel::kMeterSeconds);
    ASSERT_EQ(model->meterCount(), 8);

    ASSERT_TRUE(QTest::qWaitFor([&] { return frameView->converted() >= 1; }, 10000));
    // The meters' glide ends, and the preview's repaint comes in.
    QTest::qWait(MeterBank::kAnimationMs * 2);

    const QImage shot = view->grab().toImage();
    EXPECT_EQ(shot.size(), view->size() * view->devicePixelRatioF());
    const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOT_DIR", QDir::currentPath());
    QDir().mkpath(folder);
    const QString name = view->devicePixelRatioF() > 1 ? "/window@2x.png" : "/window.png";
    ASSERT_TRUE(shot.save(folder + name));
}

}  // namespace
}  // namespace quillon
