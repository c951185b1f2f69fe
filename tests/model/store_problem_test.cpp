/*
 * Checks that trouble with the settings and secrets files is told on the model's problem line. One
 * test starts from a truncated settings file and one from a truncated credentials file. A third
 * replaces the settings folder with a regular file after launch and expects the next tick to
 * report that choices can't be saved. Each starts with one screen source, so the problem line has
 * nothing else to say.
 */
#include "base/app_error.h"
#include "base/file_credentials.h"
#include "model_fixture.h"

#include <fstream>

namespace quillon {
namespace {

// What happened to the user's files is said on the problem line, not only on stderr.
class StoreProblem : public ModelFixture {
protected:
    // A listed screen keeps the no-source problem off the line, so only file problems can appear
    // there.
    StoreProblem() { catalogue = {{"share:display:1", "Screen 1"}}; }

    // The credentials file sits beside the settings file.
    std::filesystem::path credentialsPath() const { return settingsPath().parent_path() / "credentials.json"; }
};

TEST_F(StoreProblem, ABadSettingsFileIsToldAtLaunch) {
    std::ofstream(settingsPath()) << "{\"quillonBitrate\": ";
    // Reopening makes the settings store read the truncated file.
    reopenSettings();
    launch();
    // The message names the path where the bad file was kept aside; the test expects
    // keptAsidePath() to hold one.
    EXPECT_EQ(model->problem(), "Quillon couldn't read its settings, so it started with the defaults; the old "
                                "file is kept as " + settings().keptAsidePath()->string() + ".");
}

TEST_F(StoreProblem, ACorruptSecretsFileThatCostThePasswordIsTold) {
    std::ofstream(credentialsPath()) << "{\"stream-password\": \"abcd-";
    FileCredentials credentials(credentialsPath());
    // The model gets credentials read from the truncated file and a fixed launch note.
    launch(nullptr, [&](QuillonModel::Dependencies& deps) {
        deps.credentials = &credentials;
        // The password is what matters here, not a socket.
        deps.makeAppleTVLink = [](const std::string&) -> std::shared_ptr<AppleTVLink> {
            throw AppError("Could not create network socket");
        };
        deps.launchNote = "No keyring answered, so Quillon keeps its secrets in a file only you can read.";
    });
    // The kept-aside name goes on past ".bad-", so only the beginning of the message is compared.
    EXPECT_TRUE(model->problem().starts_with(
        "Quillon's secrets file couldn't be read, so it made a new stream password; pair your Apple TVs again "
        "(the old file is kept as " + credentialsPath().string() + ".bad-"))
        << model->problem();
    // The newly made password can be read back from the credentials store.
    EXPECT_TRUE(credentials.read({"stream-password", ""}).has_value()) << "the new password is kept";
}

TEST_F(StoreProblem, SettingsThatCannotBeSavedAreToldAtTheNextTick) {
    launch();
    ASSERT_EQ(model->problem(), "");
    settings().flush();  // the launch's own writes are done
    // The folder goes: a regular file stands where it was.
    std::filesystem::remove_all(settingsPath().parent_path());
    std::ofstream(settingsPath().parent_path()) << "x";
    // Changing the bitrate makes a write that can no longer succeed.
    model->setBitrateMbps(25);
    settings().flush();
    // The failed save is reported at the next tick, not at the call.
    loop.advance(QuillonModel::kTickSeconds);
    EXPECT_EQ(model->problem(), "Quillon can't save its settings in " + settingsPath().parent_path().string() +
                                    "; make that folder writable, or your choices are lost when Quillon quits.");
    // Removes the regular file that was put where the folder was.
    std::filesystem::remove(settingsPath().parent_path());
}

}  // namespace
}  // namespace quillon
