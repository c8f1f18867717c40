// Renders the program's windows, as they are, to PNG files: the main window
// with readers of every kind, the page without a device, an update under way,
// the result messages and the about dialog, in German and in English.
//
//   fwscreenshots FOLDER            every picture at the screen's scale, and
//                                   again with a high-contrast palette
//                                   ("-contrast" in their names)
//   fwscreenshots FOLDER --main     the main window and the about dialog only
//                                   (for a second run under QT_SCALE_FACTOR)
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/FW_About.h"
#include "app/FW_Main.h"
#include "app/FW_Message.h"
#include "support/FW_Language.h"
#include "tests/common/ContrastPalette.h"
#include "tests/common/FastClock.h"
#include "tests/common/ReaderSimHarness.h"
#include "tests/common/TestImages.h"
#include "ui/FW_ReaderListBox.h"

namespace {

QString Folder;
int Failures = 0;

// Settle: let pending events run first (a window just shown lays itself out).
void Save(QWidget* Widget, const std::string& Name, bool Settle = true) {
    if (Settle)
        QApplication::processEvents();
    const QString file = Folder + "/" + QString::fromStdString(Name) + ".png";
    const QPixmap picture = Widget->grab();
    if (picture.isNull() || !picture.save(file)) {
        std::fprintf(stderr, "fwscreenshots: cannot write %s\n", file.toUtf8().constData());
        ++Failures;
        return;
    }
    std::printf("%s %dx%d\n", file.toUtf8().constData(), picture.width(), picture.height());
}

// The main window that pictures itself once an update has reached 42 %.
class TShotForm : public TFWTestForm {
public:
    using TFWTestForm::TFWTestForm;
    std::string ProgressShot;
    void ShowUpdateProgress(int Percent) override {
        TFWTestForm::ShowUpdateProgress(Percent);
        if (!ProgressShot.empty() && Percent >= 42) {
            // At once: the engine goes on meanwhile, and its next steps wait
            // among the pending events.
            Save(this, ProgressShot, false);
            ProgressShot.clear();
        }
    }
};

struct TScene {
    TReaderSimHarness& Sim;
    std::string Image;

    std::string Readers(const std::string& List) const { return R"({"readers": [)" + List + "]}"; }
    void Load(const std::string& Json) {
        if (!Sim.Load(Json)) {
            std::fprintf(stderr, "fwscreenshots: scenario refused: %s\n", Sim.LastError().c_str());
            ++Failures;
        }
    }
};

// Runs one message-showing action and pictures the dialog it opens.
void ShotOfMessage(const std::string& Name, const std::function<void()>& Action) {
    bool shown = false;
    FWMessage.Interactive = true;
    FWMessage.OnShown = [&](TFWMessageForm* form) {
        shown = true;
        Save(form, Name);
        form->accept();
    };
    Action();
    FWMessage.OnShown = nullptr;
    FWMessage.Interactive = false;
    if (!shown) {
        std::fprintf(stderr, "fwscreenshots: no message for %s\n", Name.c_str());
        ++Failures;
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: fwscreenshots FOLDER [--main]\n");
        return 2;
    }
    Folder = QString::fromLocal8Bit(argv[1]);
    const bool mainOnly = argc > 2 && std::string(argv[2]) == "--main";
    QDir().mkpath(Folder);
    const std::string scale =
        mainOnly ? "-scale" + qEnvironmentVariable("QT_SCALE_FACTOR", "1").toStdString() : "";

    TReaderSimHarness sim(READERSIM_LIBRARY);
    if (!sim.Opened()) {
        std::fprintf(stderr, "fwscreenshots: cannot load %s\n", READERSIM_LIBRARY);
        return 1;
    }
    TScene scene{sim, sim.Dir().File("Veyra 5100 F.bin")};
    const TSecureImageSpec spec; // version 1.05 for 5710 and 5711
    WriteBytesToFile(scene.Image, BuildSecureImage(spec));

    // An outdated reader, one up to date, one on the generic driver.
    const std::string three = scene.Readers(R"(
      {"name": "KVX Veyra 5100 F 00 00", "product_id": "5710", "serial": "AB12CD34",
       "firmware": "1.2", "driver_version": "4.3"},
      {"name": "KVX Veyra 5110 F 00 00", "product_id": "5711", "serial": "XY99ZZ01",
       "firmware": "1.5", "driver_version": "4.3"},
      {"name": "KVX Veyra 5100 F 01 00", "product_id": "5710", "serial": "GD77",
       "firmware": "1.3", "generic_driver": true})");

    struct TPass {
        int Language;
        bool Contrast;
    };
    std::vector<TPass> passes = {{1, false}, {0, false}};
    if (!mainOnly)
        passes.insert(passes.end(), {{1, true}, {0, true}});
    for (const TPass& pass : passes) {
        const int language = pass.Language;
        CurrentLanguage = language;
        if (pass.Contrast)
            QApplication::setPalette(HighContrastPalette());
        const std::string suffix =
            (pass.Contrast ? "-contrast" : "") + std::string(language == 0 ? "-de" : "-en") + scale;

        scene.Load(three);
        {
            TFWTestForm form({scene.Image});
            form.show();
            Save(&form, "main-readers" + suffix);

            bool about = false;
            OnAboutShown = [&](TAboutForm* dialog) {
                about = true;
                Save(dialog, "about" + suffix);
                dialog->accept();
            };
            form.SubTitleLabelLinkClicked();
            OnAboutShown = nullptr;
            if (!about)
                ++Failures;
        }
        if (mainOnly)
            continue;

        scene.Load(scene.Readers(""));
        {
            TFWTestForm form({scene.Image});
            form.show();
            Save(&form, "no-device" + suffix);
        }

        // A whole update of the outdated reader beside two others, pictured
        // at 42 % (the others' buttons disabled) and at its result.
        const std::string flash = sim.Dir().File("flash.bin");
        scene.Load(scene.Readers(R"(
          {"name": "KVX Veyra 5100 F 00 00", "product_id": "5710", "serial": "AB12CD34",
           "firmware": "1.2", "driver_version": "4.3",
           "update": {"name": "KVX QDA7 DFU 00 00", "image": ")" +
                                 JsonText(scene.Image) + R"(", "flash_file": ")" + JsonText(flash) +
                                 R"(", "appear_ms": 100, "return_ms": 150}},
          {"name": "KVX Veyra 5110 F 00 00", "product_id": "5711", "serial": "XY99ZZ01",
           "firmware": "1.5", "driver_version": "4.3"},
          {"name": "KVX Veyra 5100 F 01 00", "product_id": "5710", "serial": "GD77",
           "firmware": "1.3", "generic_driver": true})"));
        {
            TShotForm form({scene.Image});
            TFastClock clock(20);
            form.Controller().SetClock(&clock);
            form.show();
            form.ProgressShot = "update-42" + suffix;
            ShotOfMessage("update-succeeded" + suffix,
                          [&] { form.Controller().ReaderButtonClick(0); });
            if (!form.ProgressShot.empty()) {
                std::fprintf(stderr, "fwscreenshots: the update never reached 42 %%\n");
                ++Failures;
            }
        }

        // A reader whose update-mode device has a boot loader the program
        // cannot use: the update stops once the device shows up.
        scene.Load(scene.Readers(R"(
          {"name": "KVX Veyra 5100 F 00 00", "product_id": "5710", "serial": "AB12CD34",
           "firmware": "1.2", "driver_version": "4.3",
           "update": {"name": "KVX QDA7 DFU 00 00", "appear_ms": 100,
                      "bootloader": {"length": 5}}})"));
        {
            TFWTestForm form({scene.Image});
            TFastClock clock(20);
            form.Controller().SetClock(&clock);
            form.show();
            ShotOfMessage("bad-boot-loader" + suffix,
                          [&] { form.Controller().ReaderButtonClick(0); });
        }
    }
    return Failures == 0 ? 0 : 1;
}
