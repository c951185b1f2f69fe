#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_main_loop.h"
#include "base/settings_store.h"
#include "model/quillon_model.h"

namespace quillon {

// A model on a manual loop, with its settings in a fresh directory and a picture catalogue the
// test fills. Settings written before `launch` are what the model finds at start.
class ModelFixture : public ::testing::Test {
protected:
    ModelFixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillon-model-XXXXXX");
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        settings_ = std::make_unique<SettingsStore>(settingsPath());
    }

    ~ModelFixture() override {
        model.reset();
        settings_->flush();
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path settingsPath() const { return dir_ / "settings.json"; }

    SettingsStore& settings() { return *settings_; }
    // A new store on what is on disk now, as the next launch finds it.
    void reopenSettings() {
        settings_.reset();
        settings_ = std::make_unique<SettingsStore>(settingsPath());
    }

    // `adjust` may add what a test needs beyond the fixture's own dependencies.
    void launch(std::shared_ptr<DnsSd> dnssd = nullptr,
                const std::function<void(QuillonModel::Dependencies&)>& adjust = {}) {
        QuillonModel::Dependencies deps(loop, *settings_);
        deps.dnssd = std::move(dnssd);
        deps.networkName = "Studio Mac";
        deps.pictureCatalogue = [this] { return catalogue; };
        deps.sources = factories;
        deps.serverReach = QuillonServer::Reach::loopback;
        deps.makeEncoder = makeEncoder;
        if (adjust) adjust(deps);
        model = QuillonModel::create(std::move(deps));
    }

    // What is on disk now, not what the store remembers.
    nlohmann::json settingsOnDisk() const {
        settings_->flush();
        std::ifstream in(settingsPath());
        return nlohmann::json::parse(in);
    }

    void overwriteSettingsOnDisk(const nlohmann::json& value) const {
        settings_->flush();
        std::ofstream(settingsPath()) << value.dump();
    }

    // Steps the loop by ticks, with short real pauses so the server's queue can catch up, until
    // `done` holds or about five seconds have passed.
    template <typename Done>
    bool tickUntil(Done done) {
        for (int i = 0; i < 250; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            loop.advance(QuillonModel::kTickSeconds);
        }
        return done();
    }

    ManualMainLoop loop;
    std::vector<VideoSource> catalogue;
    SourceFactories factories;
    QuillonPipeline::EncoderFactory makeEncoder;
    std::shared_ptr<QuillonModel> model;

private:
    std::filesystem::path dir_;
    std::unique_ptr<SettingsStore> settings_;
};

}  // namespace quillon
