#pragma once

#include "appletv/apple_tv_link.h"
#include "base/credential_store.h"
#include "base/dnssd.h"
#include "base/main_loop.h"
#include "base/settings_store.h"
#include "encode/preview_feed.h"
#include "model/paired_tv.h"
#include "model/quillon_pipeline.h"
#include "model/sound_peaks.h"
#include "model/source_factories.h"
#include "pairing/pairing_browser.h"
#include "pairing/pairing_client.h"
#include "pairing/pairing_memory.h"
#include "receiver/quillon_server.h"
#include "sound/sound_service.h"
#include "sources/video_frame_source.h"
#include "sources/video_source.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillon {

// The one object that owns and wires everything else: it keeps the user's choices, builds the
// source lists, owns the receiver server, runs the half-second status tick and publishes what
// the window shows. Plain C++ on the main loop; every operation runs on the main thread.
class QuillonModel : public std::enable_shared_from_this<QuillonModel> {
public:
    // Which published property changed.
    enum class Property {
        devices,
        soundChoices,
        deviceID,
        soundInput,
        bitrateMbps,
        session,
        info,
        soundInfo,
        problem,
        listeners,
        soundListeners,
        pairedTVs,
        watchingTVs,
        hiddenNote,
        nearbyTVs,
        pairingWith,
        pairingStep,
        levels,
        meterCount,
    };

    // The services the model runs on. The program passes the real backends, tests pass a manual
    // loop and fakes. The loop and the settings must outlive the model.
    struct Dependencies {
        Dependencies(MainLoop& mainLoop, SettingsStore& store) : loop(mainLoop), settings(store) {}

        MainLoop& loop;
        SettingsStore& settings;
        std::shared_ptr<DnsSd> dnssd;  // may be null: the receiver service is then not announced
        std::string networkName;
        // The picture sources available now, in offer order: the catalogue, then the displays
        // and windows.
        std::function<std::vector<VideoSource>()> pictureCatalogue;
        SourceFactories sources;
        QuillonServer::Reach serverReach = QuillonServer::Reach::network;
        // Empty: the real encoder.
        QuillonPipeline::EncoderFactory makeEncoder;
        // Where sources without a preview session of their own show their pictures; null when
        // nothing shows them.
        std::shared_ptr<PreviewView> framePreview;
        // The host clock in ticks; empty: HostTime::now.
        std::function<uint64_t()> hostNow;
        // Where the set-top-box stream password lives; null: no set-top-box link.
        CredentialStore* credentials = nullptr;
        // Shown on the problem line once at launch when nothing else is to be said there.
        std::string launchNote;
        // Empty: the real link. May throw AppError; the program then runs without it.
        std::function<std::shared_ptr<AppleTVLink>(const std::string& password)> makeAppleTVLink;
        // The one browser of the viewer app's boxes; null: nothing nearby is ever listed.
        std::shared_ptr<PairingBrowser> pairingBrowser;
        // Seconds on a monotonic clock, for the pace of automatic reconnection; empty: the host
        // clock.
        std::function<double()> now;
        // The sound server; null: "None" is the only sound choice.
        std::shared_ptr<SoundService> sound;
    };

    static constexpr double kTickSeconds = 0.5;
    static constexpr int kTicksPerRefresh = 6;
    static constexpr int kDefaultBitrateMbps = 20;
    // The qualities the window offers: 5 to 60 in steps of 5.
    static constexpr int kMinBitrateMbps = 5;
    static constexpr int kMaxBitrateMbps = 60;
    static constexpr int kBitrateStepMbps = 5;
    static constexpr double kMeterSeconds = 0.1;
    static constexpr int kMaxSoundChannels = kMeterChannels;  // sent to receivers and metered
    static constexpr const char* kAppPrefix = "app:";
    static constexpr const char* kEveryAppID = "app:*";
    static constexpr const char* kShareIDPrefix = "share:";
    // A known box that reappears is reconnected without a number at most this often.
    static constexpr double kAutoReconnectSeconds = 60;
    // How long the pairing sheet shows its success before it closes.
    static constexpr double kSheetCloseSeconds = 1.5;

    // Only `create` can make one, so that every model is owned by a shared_ptr before its
    // timers and callbacks take weak references to it.
    class Key {
        friend class QuillonModel;
        explicit Key() = default;
    };

    // Creates the model and runs its launch sequence.
    static std::shared_ptr<QuillonModel> create(Dependencies dependencies);
    QuillonModel(Key, Dependencies dependencies);
    // Stops the running source first, so that none of its deliveries outlives the model.
    ~QuillonModel();

    QuillonModel(const QuillonModel&) = delete;
    QuillonModel& operator=(const QuillonModel&) = delete;

    // Called with the property that changed, only when its value changed.
    void setObserver(std::function<void(Property)> observer) { observer_ = std::move(observer); }

    const std::vector<VideoSource>& devices() const { return devices_; }
    const std::vector<VideoSource>& soundChoices() const { return soundChoices_; }
    const std::string& deviceID() const { return deviceID_; }
    const std::string& soundInput() const { return soundInput_; }
    int bitrateMbps() const { return bitrateMbps_; }
    const std::shared_ptr<PreviewSession>& session() const { return session_; }
    const std::string& info() const { return info_; }
    const std::string& soundInfo() const { return soundInfo_; }
    const std::string& problem() const { return problem_; }
    int listeners() const { return listeners_; }
    int soundListeners() const { return soundListeners_; }
    const std::vector<PairedTV>& pairedTVs() const { return pairedTVs_; }
    // Hosts of the set-top boxes that report to the link now.
    const std::set<std::string>& watchingTVs() const { return watchingTVs_; }
    // The boxes announcing the viewer app now, as the browser lists them.
    const std::vector<PairingDevice>& nearbyTVs() const { return nearbyTVs_; }
    // The box whose pairing sheet is open; nothing when no sheet is open.
    const std::optional<PairingDevice>& pairingWith() const { return pairingWith_; }
    const PairingStep& pairingStep() const { return pairingStep_; }
    // The client of the pairing in the sheet; the sheet sends the typed number through its
    // `confirm` with the link's password.
    PairingClient* pairingClient() const { return pairingClient_.get(); }
    // Null when the link could not be made.
    AppleTVLink* appleTV() const { return appleTV_.get(); }
    const std::string& networkName() const { return deps_.networkName; }
    const QuillonServer& server() const { return *server_; }
    // The running picture source, or null.
    const VideoFrameSource* capture() const { return capture_.get(); }
    // How steadily the picture kept coming the last time the window was hidden for a while.
    const std::string& hiddenNote() const { return hiddenNote_; }
    // Made on first use; null when there is no frame view.
    const std::shared_ptr<PreviewFeed>& previewFeed();

    // Main thread. Whether the window can be seen now: the preview draws only then, and a
    // return after more than 2 seconds notes the picture rate while it was hidden.
    void updatePreviewVisibility(bool visible);
    // The meter levels, 0…1, of which the first `meterCount` are shown.
    const MeterLevels& levels() const { return levels_; }
    int meterCount() const { return meterCount_; }
    // The running sound source, or null.
    const SoundInput* sound() const { return sound_.get(); }
    // Sample rate in Hz of the running sound source; 0 before the first start.
    int soundRate() const { return soundRate_; }
    // The applications whose sound can be taken, from the last refresh of the lists.
    const std::vector<AudioApp>& appsNow() const { return appsNow_; }

    // Each stores the setting, also when the value is unchanged, so a repeated choice sticks.
    void setDeviceID(std::string id);
    void setSoundInput(std::string id);
    void setBitrateMbps(int mbps);

    void restart();
    void refreshDevices();
    // Stops the running sound source and starts the chosen one.
    void restartSound();
    // The meter timer's work: the peaks since the last call become the published levels.
    void updateMeters();
    // What a capture hands its blocks to: the set-top-box link, the meters and, when some
    // receiver wants sound, the receivers, as `channels` channels at `rate` Hz.
    SoundHandler soundHandler(int64_t channels, int rate);

    // The set-top-box roster. Main thread.
    // Pairs a nearby box by the number it shows: opens the pairing sheet.
    void pair(const PairingDevice& device);
    // Reconnects a box that trusts this computer, without a number and without a sheet.
    void connectKnown(const PairingDevice& device);
    void cancelPairing();
    // Stops sending to the box (until the program quits) and drops its trust.
    void forget(const PairedTV& tv);
    // A successful pairing: the box's record replaces any older one of the same box, and the
    // box becomes a pinned destination.
    void record(const PairingDevice& device, const std::string& host, uint16_t port);
    // The box has an id and a trust is held for it.
    bool knows(const PairedTV& tv);
    // The nearby device of the box: the first with its id (when it has one) or its name.
    std::optional<PairingDevice> nearby(const PairedTV& tv) const;
    // The box announces the viewer app now.
    bool isWaiting(const PairedTV& tv) const { return nearby(tv).has_value(); }
    // Nearby boxes that match no paired box, offered for pairing.
    std::vector<PairingDevice> newTVs() const;

private:
    void init();
    void createAppleTVLink();
    void loadPairedTVs();
    void startPairingBrowser();
    std::string launchNote() const;
    void nearbyChanged();
    bool knowsID(const std::string& id);
    void setPairedTVs(std::vector<PairedTV> tvs);
    std::unique_ptr<PairingClient> newPairingClient();
    double now() const;
    void readSettings();
    void chooseFirstPicture();
    // Also keeps the applications listed as `appsNow`.
    std::vector<VideoSource> soundList();
    bool isListed(const std::string& id) const;
    std::shared_ptr<QuillonPipeline> pipeline();
    // Makes the source for `deviceID_`, or sets the problem line and gives nothing.
    std::shared_ptr<VideoFrameSource> makeSource();
    void tick();
    // Tells the server the running source's name again, for receivers that come later, when
    // it is not the name told last.
    void tellPictureSource();
    std::string pictureStatus() const;
    std::string storeProblem() const;
    std::set<std::string> watchingHosts() const;
    void chooseSound();
    void checkSound();
    std::vector<AudioDevice> soundDevices() const;
    std::optional<AudioDevice> findSoundDevice() const;
    // The stream objects of an application choice: empty for every application, none when the
    // chosen application is not listed.
    std::optional<std::vector<uint32_t>> objects(const std::string& id) const;
    // What a start of the sound ends in: the status line and the number of meters.
    struct SoundStart {
        std::string info;
        int meterCount = 0;
    };
    SoundStart startDeviceSound();
    SoundStart startAppSound();
    // No sound runs: the announcement says so.
    void silenceSoundFormat();

    template <typename T>
    void publish(T& field, T value, Property which) {
        if (field == value) return;
        field = std::move(value);
        if (observer_) observer_(which);
    }

    const Dependencies deps_;
    std::function<void(Property)> observer_;

    std::vector<VideoSource> devices_;
    std::vector<VideoSource> soundChoices_;
    std::string deviceID_;
    std::string soundInput_;
    int bitrateMbps_ = kDefaultBitrateMbps;
    std::shared_ptr<PreviewSession> session_;
    std::string info_;
    std::string soundInfo_;
    std::string problem_;
    std::string tickProblem_;  // what the status tick last put on the problem line
    int listeners_ = 0;
    int soundListeners_ = 0;
    std::vector<PairedTV> pairedTVs_;
    std::set<std::string> watchingTVs_;
    std::string hiddenNote_;

    struct HiddenSince {
        uint64_t host;
        int64_t frames;
    };
    std::optional<HiddenSince> hiddenSince_;
    std::shared_ptr<PreviewFeed> previewFeed_;  // shared with the running source's preview callback
    std::vector<PairingDevice> nearbyTVs_;
    std::optional<PairingDevice> pairingWith_;
    PairingStep pairingStep_ = PairingStep::connecting();
    std::unique_ptr<PairingClient> pairingClient_;
    std::map<std::string, std::unique_ptr<PairingClient>> knownClients_;  // by box id
    std::map<std::string, double> lastAuto_;  // by box id: when last reconnected by itself
    std::set<std::string> forgottenHosts_;
    std::unique_ptr<PairingMemory> pairingMemory_;  // with the credential store
    MeterLevels levels_{};
    int meterCount_ = 0;

    std::shared_ptr<QuillonServer> server_;
    std::shared_ptr<QuillonPipeline> pipeline_;
    std::shared_ptr<AppleTVLink> appleTV_;
    std::shared_ptr<VideoFrameSource> capture_;
    std::string toldPictureName_;  // the picture's name as the server gives it to receivers
    std::unique_ptr<RepeatingTimer> timer_;
    int64_t ticks_ = 0;

    std::unique_ptr<SoundInput> sound_;
    int soundRate_ = 0;
    std::vector<uint32_t> soundObjects_;
    std::vector<AudioApp> appsNow_;
    const std::shared_ptr<SoundPeaks> peaks_ = std::make_shared<SoundPeaks>();
    std::unique_ptr<RepeatingTimer> meterTimer_;
};

}  // namespace quillon
