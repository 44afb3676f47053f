// The main dialog, driven as a person would: the filter run opens it through PluginMain on an
// in-process host, and the test works it with the mouse and keyboard at window level while it
// is open, then presses OK or Cancel and looks at what the host got.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "hosts/cli/descriptor_json.h"
#include "hosts/cli/render_command.h"
#include "hosts/inprocess/descriptor_store.h"
#include "hosts/inprocess/filter_host.h"
#include "settings/settings_file.h"
#include "settings/undo_dots.h"
#include "tests/test_support.h"
#include "ui/dialog_art.h"
#include "ui/main_dialog.h"
#include "ui/small_dialogs.h"

extern "C" void PluginMain(int16_t selector, void* hostBlock, intptr_t* data, int16_t* result);

namespace lumenfold::ui {
namespace {

using host::FilterHost;
using host::HostImage;
using host::SampleType;

struct DialogRun {
    host::RunOutcome outcome;
    ParameterRecord settings{}; // as recorded at the end of the run
    ParameterRecord block{};    // the host's parameter block after the run
    bool body_ran = false;
};

// Runs the filter with the dialog on `image`, starting from `start`; `body` works the open
// dialog and should end it (the dialog is cancelled if it does not).
DialogRun run_dialog(HostImage& image, const ParameterRecord& start,
                     const std::function<void(MainDialog&)>& body, host::HostOptions options = {}) {
    DialogRun run;
    FilterHost host(image, options);
    host.descriptors().recorded = host::descriptor_from_settings(start);
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<MainDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<MainDialog*>(w); d != nullptr && d->isVisible()) {
                    dialog = d;
                }
            }
        }
        if (dialog == nullptr) {
            ADD_FAILURE() << "no dialog";
            return;
        }
        auto ending = qScopeGuard([dialog] {
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        dialog->activateWindow();
        body(*dialog);
        run.body_ran = true;
    });
    host::RunOptions options_run;
    options_run.play_info = kPlayDisplayDialog;
    run.outcome = host.run(PluginMain, options_run);
    run.settings = start;
    if (run.outcome.result == 0 && host.descriptors().recorded) {
        std::string error;
        EXPECT_TRUE(cli::apply_descriptor(run.settings, *host.descriptors().recorded, error))
            << error;
    }
    // The parameter block as the run left it, whatever the outcome.
    FilterRecord& record = host.record();
    if (record.parameters != nullptr) {
        const void* block =
            record.handleProcs->lockProc(record.hostContext, record.parameters, false);
        std::memcpy(&run.block, block, sizeof run.block);
        record.handleProcs->unlockProc(record.hostContext, record.parameters);
    }
    EXPECT_TRUE(run.body_ran);
    return run;
}

QPoint centre(int32_t id) {
    const Rect r = layout_rect(id);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void click(MainDialog& d, QPoint at, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(d.windowHandle(), button, modifiers, at);
}

void press_button(MainDialog& d, int32_t id) {
    auto* button = qobject_cast<QAbstractButton*>(d.control(id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

void save_screenshot(MainDialog& d, const QString& name) {
    QDir().mkpath(LUMENFOLD_SCREENSHOTS);
    d.repaint();
    EXPECT_TRUE(d.grab().save(QString(LUMENFOLD_SCREENSHOTS) + "/" + name));
}

class Dialog : public ::testing::Test {
protected:
    testing::OwnFiles own_;
    ParameterRecord start_ = testing::default_params();
};

TEST_F(Dialog, OpensOnTheImageAndOkRecordsTheSettings) {
    HostImage sky = HostImage::make(1600, 1000, 3, false, SampleType::u8);
    for (int32_t y = 0; y < 1000; ++y) {
        for (int32_t x = 0; x < 1600; ++x) {
            sky.set_sample(x, y, 0, uint16_t(20 + y / 8));
            sky.set_sample(x, y, 1, uint16_t(30 + y / 10));
            sky.set_sample(x, y, 2, uint16_t(90 + y / 12));
        }
    }
    start_.glue = 10; // screen: the sun over the picture
    const DialogRun run = run_dialog(sky, start_, [](MainDialog& d) {
        EXPECT_EQ(d.fit_level(), 4); // 1600 / 522 rounded up
        EXPECT_EQ(d.zoom_level(), 4);
        EXPECT_GE(d.preview_renders(), 1);
        save_screenshot(d, "dialog-opened.png");
        press_button(d, kZoomIn);
        press_button(d, kZoomIn);
        EXPECT_EQ(d.zoom_level(), 2);
        EXPECT_EQ(qobject_cast<QPushButton*>(d.control(kZoom100))->text(), "50%");
        save_screenshot(d, "dialog-zoomed.png");
        press_button(d, kOk);
    });
    EXPECT_EQ(run.outcome.result, 0);
    EXPECT_EQ(run.settings.glue, 10);
}

TEST_F(Dialog, ButtonsChangeTheSettingsAsTheyShould) {
    HostImage image = HostImage::make(300, 200, 3, false, SampleType::u8);
    start_.glue = 19;
    const int32_t seed = start_.random_seed;
    const DialogRun run = run_dialog(image, start_, [&](MainDialog& d) {
        press_button(d, kNextGlue); // 19 wraps to 1
        EXPECT_EQ(qobject_cast<QComboBox*>(d.control(kGlueList))->currentIndex(), 0);
        const int32_t radius = d.value(37);
        press_button(d, kEcce); // only the seed changes
        EXPECT_EQ(d.value(37), radius);
        EXPECT_EQ(d.status_text(), "random settings");
        press_button(d, kOk);
    });
    EXPECT_EQ(run.outcome.result, 0);
    EXPECT_EQ(run.settings.glue, 1);
    EXPECT_GE(run.settings.random_seed, 0);
    EXPECT_LE(run.settings.random_seed, 2047);
    ParameterRecord expected = start_;
    expected.glue = 1;
    expected.random_seed = run.settings.random_seed;
    EXPECT_EQ(host::encode_descriptor(host::descriptor_from_settings(run.settings)),
              host::encode_descriptor(host::descriptor_from_settings(expected)))
        << "Ecce changed more than the seed (seed was " << seed << ")";
}

TEST_F(Dialog, TypedValuesWaitForASecondAndAreClamped) {
    HostImage image = HostImage::make(300, 200, 3, false, SampleType::u8);
    const DialogRun run = run_dialog(image, start_, [](MainDialog& d) {
        auto* box = qobject_cast<QLineEdit*>(d.control(86)); // sun radius
        ASSERT_NE(box, nullptr);
        const int renders = d.preview_renders();
        box->selectAll();
        QTest::keyClicks(box, "-5");
        EXPECT_EQ(d.value(37), 0);    // the slider moves at once
        EXPECT_EQ(box->text(), "-5"); // the box keeps what was typed
        EXPECT_EQ(d.preview_renders(), renders);
        EXPECT_TRUE(d.refresh_pending());
        QTest::qWait(1300);
        EXPECT_EQ(d.preview_renders(), renders + 1); // one second after the last key
        EXPECT_EQ(box->text(), "0");
        box->selectAll();
        QTest::keyClicks(box, "37.9");
        press_button(d, kZoom100); // any button ends the wait
        EXPECT_FALSE(d.refresh_pending());
        EXPECT_EQ(d.value(37), 37);
        auto* master = qobject_cast<QLineEdit*>(d.control(108));
        master->selectAll();
        QTest::keyClicks(master, "250");
        EXPECT_EQ(master->text(), "250"); // until the commit
        press_button(d, kOk);
    });
    EXPECT_EQ(run.settings.sun_radius, 37);
    EXPECT_EQ(run.settings.master_brightness, 100);
}

TEST_F(Dialog, CancelRestoresWhatWasInForceButTheCentre) {
    HostImage image = HostImage::make(400, 300, 3, false, SampleType::u8);
    start_.sun_radius = 61;
    start_.glue = 7;
    const DialogRun run = run_dialog(image, start_, [](MainDialog& d) {
        press_button(d, kDice);
        press_button(d, kNextGlue);
        // A click in the preview moves the sun: the one change Cancel keeps.
        const QRect pane(420, -1, 522, 377);
        click(d, QPoint(pane.left() + 70, pane.top() + 120));
        press_button(d, kCancel);
    });
    EXPECT_EQ(run.outcome.result, kErrUserCanceled);
    SettingsSnapshot before, after;
    save_snapshot(start_, before);
    save_snapshot(run.block, after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_NE(run.block.x_center, start_.x_center); // the centre keeps the click
}

TEST_F(Dialog, SlidersPadsAndDotsFollowTheMouse) {
    HostImage image = HostImage::make(300, 200, 3, false, SampleType::u8);
    const DialogRun run = run_dialog(image, start_, [](MainDialog& d) {
        QWindow* w = d.windowHandle();
        const Rect slider = layout_rect(37);
        // Dragging past either end of the track stops at 0 and 100.
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(slider.left + 30, slider.top + 5));
        QTest::mouseMove(w, QPoint(slider.right + 60, slider.top + 5));
        EXPECT_EQ(d.value(37), 100);
        QTest::mouseMove(w, QPoint(slider.left - 60, slider.top + 5));
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(slider.left - 60, slider.top + 5));
        EXPECT_EQ(d.value(37), 0);
        // A press on the track jumps the thumb to the pointer.
        click(d, QPoint(slider.left + 68, slider.top + 5));
        EXPECT_NEAR(d.value(37), 50, 2);

        // Ctrl on a pad points straight ahead.
        const Rect pad = layout_rect(kFlarePad);
        QTest::mouseClick(w, Qt::LeftButton, Qt::ControlModifier,
                          QPoint(pad.left + 10, pad.top + 10));

        // An empty dot stores; a second click recalls.
        click(d, centre(kFirstDot + 3));
        press_button(d, kNextGlue);
        click(d, centre(kFirstDot + 3));
        QTest::mouseMove(w, centre(kFirstDot + 2));
        QTest::mouseMove(w, centre(kFirstDot + 3));
        EXPECT_EQ(d.hovered_dot(), 3);
        EXPECT_TRUE(d.showing_dot_picture()); // the thumbnail the dot keeps
        save_screenshot(d, "dialog-dot-hovered.png");
        // Ctrl-click unmarks a stored dot without recalling it; a right-click stores an empty
        // dot and clears a stored one.
        EXPECT_TRUE(d.dot_marked(3));
        click(d, centre(kFirstDot + 3), Qt::LeftButton, Qt::ControlModifier);
        EXPECT_FALSE(d.dot_marked(3));
        EXPECT_TRUE(d.dot_stored(3));
        click(d, centre(kFirstDot + 7), Qt::RightButton);
        EXPECT_TRUE(d.dot_stored(7));
        click(d, centre(kFirstDot + 7), Qt::RightButton);
        EXPECT_FALSE(d.dot_stored(7));
        press_button(d, kOk);
    });
    EXPECT_NEAR(run.settings.sun_radius, 50, 2);
    EXPECT_EQ(run.settings.flare_x, 0.0f);
    EXPECT_EQ(run.settings.flare_y, 0.0f);
    EXPECT_EQ(run.settings.glue, 1); // recalled from the dot, as stored before N
}

TEST_F(Dialog, ZoomKeepsTheCentreAndRecordsNoUndoStep) {
    HostImage image = HostImage::make(2088, 1508, 3, false, SampleType::u8); // four panes
    const DialogRun run = run_dialog(image, start_, [](MainDialog& d) {
        EXPECT_EQ(d.fit_level(), 4);
        press_button(d, kNextGlue); // glue 1 → 2: an undo step
        auto centre_x = [&d] {
            const int32_t level = d.zoom_level();
            return d.settings().pan_x + std::min(2088 / level, 522) * level / 2;
        };
        const int32_t start = centre_x();
        for (const int32_t id : {kZoomIn, kZoomIn, kZoomIn, kZoomOut, kZoomOut}) {
            press_button(d, id);
            EXPECT_LE(std::abs(centre_x() - start), d.zoom_level()) << d.zoom_level();
        }
        press_button(d, kZoomOut); // back at the fit level: no pan
        EXPECT_EQ(d.zoom_level(), 4);
        EXPECT_EQ(d.settings().pan_x, 0);
        EXPECT_FALSE(d.control(kZoomOut)->isEnabled());
        // Undo goes back past the zooms to before N, and a second Undo redoes N.
        press_button(d, kUndo);
        EXPECT_EQ(d.settings().glue, 1);
        press_button(d, kUndo);
        EXPECT_EQ(d.settings().glue, 2);
        press_button(d, kUndo);
        press_button(d, kOk);
    });
    EXPECT_EQ(run.settings.glue, 1);
}

TEST_F(Dialog, BatchResaveRefreshesPresetsAndRenamesOldOnes) {
    const QString folder = QDir::tempPath() + "/lumenfold-batch-" +
                           QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(folder);
    ParameterRecord a = start_, b = start_;
    a.sun_radius = 11;
    b.sun_radius = 22;
    const std::string base = folder.toStdString() + "/";
    ASSERT_EQ(write_settings_file(base + "a.q5q", a, nullptr), kFileOk);
    ASSERT_EQ(write_settings_file(base + "b.Q9Q", b, nullptr), kFileOk);
    ASSERT_EQ(write_settings_file(base + "locked.q5q", b, nullptr), kFileOk);
    QFile::setPermissions(folder + "/locked.q5q", QFile::ReadOwner);
    ASSERT_EQ(write_settings_file(base + "other.q4q", b, nullptr), kFileOk);
    HostImage image = HostImage::make(300, 200, 3, false, SampleType::u8);
    run_dialog(image, start_, [&](MainDialog& d) {
        // Root can write any file: then the locked one is saved too.
        const int expected = geteuid() == 0 ? 3 : 2;
        EXPECT_EQ(d.batch_resave(folder), expected);
        press_button(d, kCancel);
    });
    for (const char* name : {"a.q5q", "b.q5q"}) {
        ParameterRecord read = start_;
        SettingsPicture picture;
        EXPECT_EQ(read_settings_file(base + name, read, true, &picture), kFileOk) << name;
        EXPECT_EQ(picture.kind, kPictureJpeg) << name; // saved again, with a picture
    }
    EXPECT_FALSE(QFile::exists(folder + "/b.Q9Q"));
    SettingsPicture untouched;
    ParameterRecord read = start_;
    read_settings_file(base + "other.q4q", read, true, &untouched);
    EXPECT_EQ(untouched.kind, kPictureNone);
    QDir(folder).removeRecursively();
}

TEST_F(Dialog, KeysAndTheWheelWorkAsOnADesktop) {
    HostImage image = HostImage::make(2088, 1508, 3, false, SampleType::u8);
    const DialogRun run = run_dialog(image, start_, [](MainDialog& d) {
        // The arrow keys move the slider last pressed: 1, or 10 with Shift.
        const Rect slider = layout_rect(59); // bow radius
        click(d, QPoint(slider.left + 40, slider.top + 5));
        const int32_t at = d.value(59);
        QTest::keyClick(d.windowHandle(), Qt::Key_Right);
        EXPECT_EQ(d.value(59), at + 1);
        QTest::keyClick(d.windowHandle(), Qt::Key_Left, Qt::ShiftModifier);
        EXPECT_EQ(d.value(59), at - 9);
        EXPECT_EQ(d.settings().bow_radius, at - 9); // committed as a drag would be

        // The wheel zooms about the pointer: the image point under it stays under it.
        const QPoint pointer(600, 150);
        auto image_x = [&d, pointer] {
            const int32_t level = d.zoom_level();
            const int32_t shown = std::min(2088 / level, 522);
            const int32_t left = shown < 522 ? 420 + (522 - shown) / 2 : 420;
            return (pointer.x() - left) * level + d.settings().pan_x;
        };
        const int32_t before = image_x();
        QWheelEvent wheel(pointer, d.mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&d, &wheel);
        EXPECT_EQ(d.zoom_level(), 3);
        EXPECT_LE(std::abs(image_x() - before), 3);
        press_button(d, kOk);
    });
    EXPECT_EQ(run.outcome.result, 0);
}

// Calls `act` with each modal window that comes on top of `below`, until `act` returns true or
// ten seconds have passed.
void when_shown(QWidget* below, std::function<bool(QWidget*)> act) {
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    auto handled = std::make_shared<std::vector<QPointer<QWidget>>>();
    QObject::connect(poll, &QTimer::timeout, [poll, tries, below, act, handled] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool seen = std::any_of(handled->begin(), handled->end(),
                                      [modal](const QPointer<QWidget>& w) { return w == modal; });
        bool done = false;
        if (modal != nullptr && modal != below && !seen && modal->isVisible()) {
            done = act(modal);
            // A window the action closed is not offered again while it goes; one that refused
            // to close (a chooser still listing its folder) is offered again.
            if (!modal->isVisible()) {
                handled->push_back(modal);
            }
        }
        if (done || ++*tries > 400) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(25);
}

// Chooses a file in a file chooser as a person typing its path would, and presses its button.
void choose_in(QFileDialog* chooser, const QString& folder, const QString& name) {
    chooser->setDirectory(folder);
    chooser->findChild<QLineEdit*>("fileNameEdit")->setText(folder + "/" + name);
    static_cast<QDialog*>(chooser)->accept(); // as its Save or Open button does
}

bool press(QWidget* window, const QString& text) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->text().remove('&') == text && button->isVisible()) {
            button->click();
            return true;
        }
    }
    return false;
}

TEST_F(Dialog, TheHostsColourPickerIsAskedWhenOffered) {
    HostImage image = HostImage::make(300, 200, 3, false, SampleType::u8);
    std::string prompt;
    host::HostOptions options;
    options.colour_picker = [&prompt](const char* text, HostColor& colour) {
        prompt = text;
        colour = {0x12FF, 0x3400, 0x5601}; // only the high bytes count
    };
    const DialogRun run = run_dialog(
        image, start_,
        [](MainDialog& d) {
            const int renders = d.preview_renders();
            press_button(d, kSunColour);
            EXPECT_GT(d.preview_renders(), renders); // the new colour is shown at once
            press_button(d, kOk);
        },
        options);
    EXPECT_EQ(prompt, "Choose the sun color.");
    EXPECT_EQ(run.settings.sun_red, 0x1200);
    EXPECT_EQ(run.settings.sun_green, 0x3400);
    EXPECT_EQ(run.settings.sun_blue, 0x5600);
}

TEST_F(Dialog, CancellingTheColourDialogChangesNothing) {
    HostImage image = HostImage::make(300, 200, 3, false, SampleType::u8);
    const DialogRun run = run_dialog(image, start_, [](MainDialog& d) {
        const int renders = d.preview_renders();
        bool asked = false;
        when_shown(&d, [&asked](QWidget* modal) {
            asked = qobject_cast<QColorDialog*>(modal) != nullptr;
            return press(modal, "Cancel");
        });
        press_button(d, kHaloColour);
        EXPECT_TRUE(asked);
        EXPECT_EQ(d.preview_renders(), renders);
        press_button(d, kOk);
    });
    EXPECT_EQ(run.settings.halo_red, start_.halo_red);
}

TEST_F(Dialog, SavingAndLoadingRememberTheFolderAndShowThePreset) {
    const QString folder = QDir::tempPath() + "/lumenfold-choosers-" +
                           QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(folder);
    start_.settings_name[0] = '\0';
    start_.sun_radius = 70;
    HostImage image = HostImage::make(300, 200, 3, false, SampleType::u8);
    qint64 thumbnail_ms = -1;
    run_dialog(image, start_, [&](MainDialog& d) {
        QString proposed;
        when_shown(&d, [&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            if (chooser == nullptr) {
                return false;
            }
            EXPECT_EQ(chooser->windowTitle(), "Save a settings file");
            EXPECT_EQ(chooser->nameFilters(), QStringList{"Lumenfold presets (*.q4q)"});
            proposed = chooser->findChild<QLineEdit*>("fileNameEdit")->text();
            choose_in(chooser, folder, "b");
            return true;
        });
        press_button(d, kSave);
        EXPECT_EQ(proposed, "Lumenfold settings");
        EXPECT_TRUE(QFile::exists(folder + "/b.q4q")); // the extension added
        EXPECT_EQ(d.status_text(), "b.q4q");
        EXPECT_EQ(QString::fromUtf8(d.settings().settings_folder), folder + "/");

        // The next chooser opens in that folder and shows the selected preset's sun.
        press_button(d, kReset);
        when_shown(&d, [&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            if (chooser == nullptr) {
                return false;
            }
            EXPECT_EQ(chooser->windowTitle(), "Open a settings file");
            EXPECT_EQ(chooser->directory().absolutePath(), folder);
            auto* thumbnail = chooser->findChild<QLabel*>("lumenfold-preset-thumbnail");
            EXPECT_NE(thumbnail, nullptr);
            // The folder's listing arrives from a worker thread: the file is selected once it is
            // listed, and the time to its thumbnail measured from there.
            auto* list = chooser->findChild<QAbstractItemView*>("listView");
            for (int i = 0;
                 i < 200 && list != nullptr && list->model()->rowCount(list->rootIndex()) == 0;
                 ++i) {
                QTest::qWait(10);
            }
            QElapsedTimer clock;
            clock.start();
            if (list != nullptr) {
                // As a click on the file in the list selects it.
                const QAbstractItemModel* model = list->model();
                for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
                    const QModelIndex index = model->index(row, 0, list->rootIndex());
                    if (index.data().toString() == "b.q4q") {
                        list->setCurrentIndex(index);
                    }
                }
            }
            QCoreApplication::processEvents();
            thumbnail_ms = clock.elapsed();
            if (thumbnail != nullptr) {
                EXPECT_FALSE(thumbnail->pixmap().isNull());
            }
            QDir().mkpath(LUMENFOLD_SCREENSHOTS);
            chooser->grab().save(QString(LUMENFOLD_SCREENSHOTS) + "/preset-browser.png");
            static_cast<QDialog*>(chooser)->accept(); // as its Save or Open button does
            return true;
        });
        press_button(d, kLoad);
        EXPECT_EQ(d.settings().sun_radius, 70); // loaded back over the reset
        press_button(d, kOk);
    });
    std::fprintf(stderr, "preset thumbnail shown after %lld ms\n", (long long)thumbnail_ms);
    QDir(folder).removeRecursively();
}

TEST(SmallDialogs, PlacementAndPlaceholders) {
    struct Case {
        int parent_left, parent_width, width, screen_width;
        int x;
    };
    // Caption button 18 with a system menu: the dialog sits 18 pixels left of centre; wider
    // than its parent it starts at the parent's left less 18; past the screen's right edge it
    // is pulled back, never below 0.
    const Case cases[] = {
        {100, 600, 200, 1920, 100 + 200 - 18},
        {100, 300, 500, 1920, 100 - 18},
        {1700, 600, 400, 1920, 1920 - 400},
        {0, 300, 2500, 1920, 0},
    };
    for (const Case& c : cases) {
        const Placement p = place_dialog(c.parent_left, 50, c.parent_width, 600, c.width, 150, 18,
                                         true, c.screen_width, 1080);
        EXPECT_EQ(p.x, c.x) << c.parent_left << " " << c.width;
        EXPECT_EQ(p.y, 50 + (600 - 150) / 3);
    }
    EXPECT_EQ(place_dialog(0, 0, 900, 700, 100, 900, 18, true, 1920, 800).y, 0);
    EXPECT_EQ(place_dialog(200, 0, 100, 100, 300, 50, 18, false, 1920, 800).x, 200 - 12);

    const MessageTexts texts = {"zero", "one", "", "three"};
    EXPECT_EQ(fill_placeholders("^0 and ^1, ^2 ^3 ^4 ^", texts), "zero and one, ^2 three ^4 ^");
}

TEST(SmallDialogs, ColourButtonsShowTheirStateAroundTheSwatch) {
    const QColor face(0xDE, 0xDE, 0xDE), white(Qt::white), dark(0x80, 0x80, 0x80),
        off(0x8C, 0x8C, 0x8C), colour(200, 40, 10);
    struct Case {
        bool pressed, focused, enabled;
        QColor top_left, bottom_right;
        int inset;
    };
    const Case cases[] = {
        {false, false, true, white, dark, 2},
        {true, false, true, dark, white, 2},
        {false, true, true, white, dark, 3},
        {false, false, false, off, off, 2},
    };
    for (const Case& c : cases) {
        QImage image(30, 20, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        art::colour_button(p, QRect(0, 0, 30, 20), colour, c.pressed, c.focused, c.enabled);
        p.end();
        const auto at = [&image](int x, int y) {
            return QColor(image.pixel(x, y));
        };
        SCOPED_TRACE(::testing::Message() << c.pressed << c.focused << c.enabled);
        EXPECT_EQ(at(10, 0), c.top_left);
        EXPECT_EQ(at(0, 10), c.top_left);
        EXPECT_EQ(at(10, 19), c.bottom_right);
        EXPECT_EQ(at(29, 10), c.bottom_right);
        // The face shows between the bevel and the swatch; the swatch starts at the inset.
        EXPECT_EQ(at(c.inset - 1, 10), face);
        EXPECT_EQ(at(c.inset, 10), colour);
        EXPECT_EQ(at(29 - c.inset, 12), colour);
        // The focus rectangle's dots lie 4 pixels in, over the swatch.
        bool dotted = false;
        for (int x = 4; x < 26; ++x) {
            dotted = dotted || at(x, 4) != colour;
        }
        EXPECT_EQ(dotted, c.focused);
    }
}

TEST(SmallDialogs, MessagesByTemplateName) {
    EXPECT_EQ(show_message_dialog(nullptr, "REFUSAL3", {}), 0); // no such template: nothing shows
    QString title, text;
    when_shown(nullptr, [&](QWidget* modal) {
        title = modal->windowTitle();
        text = modal->findChild<QLabel*>("lumenfold-message-text")->text();
        return press(modal, "Cancel");
    });
    EXPECT_EQ(show_message_dialog(nullptr, "REFUSAL_MODE", {"", "one", "", ""}), 2);
    EXPECT_EQ(title, "Plug-in error");
    EXPECT_TRUE(text.startsWith("The filter cannot run on ^0: Lumenfold works"))
        << text.toStdString();
}

// A host the filter cannot work with hears so in a window; an unattended one on standard error
// only, with no window to block its batch.
TEST(SmallDialogs, RefusalsShowAWindowUnlessTheHostIsUnattended) {
    struct Case {
        bool advance_state;
        int16_t mode;
        const char* words;
    };
    const Case cases[] = {
        {false, 0, "does not support enough of the Photoshop 3.0 plug-in standard"},
        {true, kModeMultichannel, "cannot run on multichannel images"},
    };
    for (const Case& c : cases) {
        for (const bool unattended : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.words << (unattended ? " unattended" : ""));
            HostImage image = HostImage::make(64, 48, 3, false, SampleType::u8);
            host::HostOptions options;
            options.advance_state = c.advance_state;
            options.image_mode = c.mode;
            options.unattended = unattended;
            QString text;
            QTimer watch; // answers any window the run shows
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (QWidget* modal = QApplication::activeModalWidget()) {
                    if (auto* label = modal->findChild<QLabel*>("lumenfold-message-text")) {
                        text = label->text();
                    }
                    press(modal, "Cancel");
                }
            });
            watch.start(50);
            FilterHost host(image, options);
            host::RunOptions run;
            run.play_info = kPlayNoDialog;
            EXPECT_EQ(host.run(PluginMain, run).result, kResultRefused);
            watch.stop();
            EXPECT_EQ(text.contains(c.words), !unattended) << text.toStdString();
        }
    }
}

TEST(SmallDialogs, TheHostsAboutRequestShowsTheAboutBox) {
    HostImage image = HostImage::make(8, 8, 3, false, SampleType::u8);
    QString title;
    when_shown(nullptr, [&title](QWidget* modal) {
        title = modal->windowTitle();
        qobject_cast<QDialog*>(modal)->reject();
        return true;
    });
    FilterHost host(image, {});
    EXPECT_EQ(host.call(PluginMain, kSelectorAbout), 0);
    EXPECT_EQ(title, "About");
}

TEST_F(Dialog, AboutInfoAndTheirEnd) {
    HostImage image = HostImage::make(300, 200, 3, false, SampleType::u8);
    run_dialog(image, start_, [](MainDialog& d) {
        click(d, centre(kPictureButton));
        click(d, centre(kPictureButton));
        ASSERT_NE(d.about_box(), nullptr);
        EXPECT_EQ(d.findChildren<QDialog*>("lumenfold-about").size(), 1); // one at a time
        d.about_box()->grab().save(QString(LUMENFOLD_SCREENSHOTS) + "/about.png");
        press_button(d, kInfo);
        press_button(d, kInfo);
        ASSERT_NE(d.info_box(), nullptr);
        EXPECT_EQ(d.findChildren<QDialog*>("lumenfold-info").size(), 1);
        d.info_box()->grab().save(QString(LUMENFOLD_SCREENSHOTS) + "/info.png");
        QPointer<QDialog> about = d.about_box(), info = d.info_box();
        press_button(d, kOk); // the end of the main dialog closes both
        QCoreApplication::processEvents();
        EXPECT_TRUE(about.isNull() || !about->isVisible());
        EXPECT_TRUE(info.isNull() || !info->isVisible());
    });
}

// While one file chooser is open a second request returns at once, as not chosen.
TEST_F(Dialog, OneFileChooserAtATime) {
    HostImage image = HostImage::make(300, 200, 3, false, SampleType::u8);
    run_dialog(image, start_, [](MainDialog& d) {
        int choosers = 0;
        bool asked = false;
        when_shown(&d, [&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            if (chooser == nullptr) {
                return false;
            }
            asked = true;
            const QString before = d.status_text();
            press_button(d, kSave); // returns at once: nothing opens, nothing is saved
            const QWidgetList windows = QApplication::topLevelWidgets();
            choosers = int(std::count_if(windows.begin(), windows.end(), [](QWidget* w) {
                return w->isVisible() && qobject_cast<QFileDialog*>(w) != nullptr;
            }));
            EXPECT_EQ(d.status_text(), before);
            chooser->reject();
            return true;
        });
        press_button(d, kLoad);
        EXPECT_TRUE(asked);
        EXPECT_EQ(choosers, 1);
        press_button(d, kOk);
    });
}

TEST_F(Dialog, ALoadThatFailsWarnsAndChangesNothing) {
    const QString folder = QDir::tempPath() + "/lumenfold-badload-" +
                           QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(folder);
    QFile bad(folder + "/broken.q4q");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not settings");
    bad.close();
    start_.sun_radius = 33;
    HostImage image = HostImage::make(300, 200, 3, false, SampleType::u8);
    run_dialog(image, start_, [&](MainDialog& d) {
        const int renders = d.preview_renders();
        QString warning;
        when_shown(&d, [&](QWidget* modal) {
            if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                // Centred over the main dialog.
                const QPoint owner = d.mapToGlobal(QPoint(d.width() / 2, d.height() / 2));
                const QPoint middle = chooser->geometry().center();
                EXPECT_LE(std::abs(middle.x() - owner.x()), 2);
                EXPECT_LE(std::abs(middle.y() - owner.y()), 2);
                choose_in(chooser, folder, "broken.q4q");
                return false; // and wait for the warning
            }
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                warning = box->text();
                box->accept();
                return true;
            }
            return false;
        });
        press_button(d, kLoad);
        EXPECT_TRUE(warning.contains("broken.q4q")) << warning.toStdString();
        EXPECT_EQ(d.settings().sun_radius, 33);
        EXPECT_EQ(d.settings().settings_folder[0], '\0'); // the folder did not move
        EXPECT_EQ(d.preview_renders(), renders);
        press_button(d, kOk);
    });
    QDir(folder).removeRecursively();
}

// A disk that fills up while a file is written (a file-size limit stands in for it): the save
// and the export warn, the file that was there keeps its bytes, no temporary stays behind, and
// the dialog goes on working.
TEST_F(Dialog, WritesThatFailPartWayWarnAndKeepTheOldFile) {
    const QString folder =
        QDir::tempPath() + "/lumenfold-full-" + QString::number(QCoreApplication::applicationPid());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QByteArray old_bytes = "the file that was here before";
    for (const char* name : {"keep.q4q", "keep.psd"}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old_bytes);
    }
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails
    auto restore = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, old_handler);
        QDir(folder).removeRecursively();
    });
    HostImage image = HostImage::make(400, 300, 3, false, SampleType::u8);
    const DialogRun run = run_dialog(image, start_, [&](MainDialog& d) {
        for (const int32_t button : {kSave, kPsdExport}) {
            const QString name = button == kSave ? "keep.q4q" : "keep.psd";
            QStringList warnings;
            when_shown(&d, [&](QWidget* modal) {
                if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                    // Outside this poll: the chooser's question about replacing the file opens
                    // while it accepts, and the poll must be free to answer it.
                    QTimer::singleShot(0, chooser, [=] { choose_in(chooser, folder, name); });
                    return false;
                }
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    if (box->text().contains("already exists")) {
                        press(box, "Yes"); // replacing it is what the user asked for
                        return false;
                    }
                    warnings << box->text();
                    box->accept();
                    return true;
                }
                return false; // the progress box runs on its own
            });
            rlimit small = before;
            small.rlim_cur = 16;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            press_button(d, button);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
            ASSERT_EQ(warnings.size(), 1) << name.toStdString();
            EXPECT_TRUE(warnings[0].contains(name)) << warnings[0].toStdString();
            QFile kept(folder + "/" + name);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), old_bytes) << name.toStdString();
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2); // no leftovers
        press_button(d, kNextGlue);                                              // still answering
        press_button(d, kOk);
    });
    EXPECT_EQ(run.outcome.result, 0);
    EXPECT_NE(run.settings.glue, start_.glue);
}

TEST_F(Dialog, ExportsThroughTheButtonsOnASixteenBitImage) {
    const QString folder = QDir::tempPath() + "/lumenfold-buttons-" +
                           QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(folder + "/presets");
    ASSERT_EQ(write_settings_file((folder + "/presets/dawn.q4q").toStdString(), start_, nullptr),
              kFileOk);
    HostImage image = HostImage::make(240, 160, 3, false, SampleType::u16);
    run_dialog(image, start_, [&](MainDialog& d) {
        // The PSD button: the chooser, then the progress box that runs the export.
        bool progress_seen = false;
        when_shown(&d, [&](QWidget* modal) {
            if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                EXPECT_EQ(chooser->windowTitle(), "Save a PSD file");
                choose_in(chooser, folder, "sun");
                return false;
            }
            if (modal->objectName() == "lumenfold-progress" && !progress_seen) {
                progress_seen = true;
                modal->grab().save(QString(LUMENFOLD_SCREENSHOTS) + "/progress.png");
                return true;
            }
            return false;
        });
        press_button(d, kPsdExport);
        EXPECT_TRUE(progress_seen);
        EXPECT_TRUE(QFile::exists(folder + "/sun.psd"));

        // The presets page: any file of the source folder, then where the page goes.
        int asked = 0;
        when_shown(&d, [&](QWidget* modal) {
            auto* chooser = qobject_cast<QFileDialog*>(modal);
            if (chooser == nullptr) {
                return false;
            }
            if (asked++ == 0) {
                EXPECT_EQ(chooser->windowTitle().toStdString(),
                          "Choose any file in the source folder");
                choose_in(chooser, folder + "/presets", "dawn.q4q");
                return false;
            }
            EXPECT_EQ(chooser->windowTitle().toStdString(), "Save an HTML page");
            choose_in(chooser, folder, "page");
            return true;
        });
        press_button(d, kPresetsPage);
        EXPECT_TRUE(QFile::exists(folder + "/page.html"));
        press_button(d, kOk);
    });
    const std::string psd = (folder + "/sun.psd").toStdString();
    const std::string read = std::string("/usr/bin/python3 ") + LUMENFOLD_TEST_TOOLS +
                             "/read_psd.py '" + psd + "' | grep -q '\"depth\": 16'";
    EXPECT_EQ(std::system(read.c_str()), 0);
    const std::string tidy = "tidy -e -q '" + (folder + "/page.html").toStdString() +
                             "' > /dev/null 2>&1; test $? -lt 2";
    EXPECT_EQ(std::system(tidy.c_str()), 0);
    QDir(folder).removeRecursively();
}

TEST_F(Dialog, FloatImagesHaveNoGlue) {
    HostImage image = HostImage::make(800, 500, 3, false, SampleType::f32);
    run_dialog(image, start_, [](MainDialog& d) {
        EXPECT_FALSE(d.control(kGlueList)->isEnabled());
        EXPECT_FALSE(d.control(kNextGlue)->isEnabled());
        EXPECT_FALSE(d.enabled(kGlueLabel)); // drawn in grey
        EXPECT_TRUE(d.enabled(37));
        save_screenshot(d, "dialog-float.png");
        press_button(d, kOk);
    });
}

TEST_F(Dialog, SmallImagesSitInTheMiddleAtFullSize) {
    HostImage image = HostImage::make(200, 100, 3, false, SampleType::u8);
    const DialogRun run = run_dialog(image, start_, [](MainDialog& d) {
        EXPECT_EQ(d.fit_level(), 1);
        EXPECT_FALSE(d.control(kZoomIn)->isEnabled());
        EXPECT_FALSE(d.control(kZoomOut)->isEnabled());
        EXPECT_EQ(qobject_cast<QPushButton*>(d.control(kZoom100))->text(), "100%");
        // The displayed image's top-left corner is the image's (0, 0).
        const Rect pane = layout_rect(kPreview);
        click(d,
              QPoint(pane.left + (pane.width() - 200) / 2, pane.top + (pane.height() - 100) / 2));
        press_button(d, kOk);
    });
    EXPECT_EQ(run.settings.x_center, 0.0f);
    EXPECT_EQ(run.settings.y_center, 0.0f);
}

// Presses a button of whichever modal dialog opens next, as a person would: the dialog of the
// module the command loads is found by what it shows, not by its type.
void press_when_shown(const QString& text) {
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, text] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr) {
            for (QPushButton* button : modal->findChildren<QPushButton*>()) {
                if (button->text() == text) {
                    poll->stop();
                    poll->deleteLater();
                    button->click();
                    return;
                }
            }
        }
        if (++*tries > 400) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(25);
}

bool same_pixels(const std::string& a, const std::string& b) {
    const std::string command = "idiff -fail 0 -warn 0 '" + a + "' '" + b + "' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST_F(Dialog, EditDrawsWhatRenderDrawsAndCancelWritesNothing) {
    const std::string folder = QDir::tempPath().toStdString() + "/lumenfold-edit-" +
                               std::to_string(QCoreApplication::applicationPid());
    QDir().mkpath(QString::fromStdString(folder));
    cli::RenderOptions edit;
    edit.output = folder + "/edited.png";
    edit.sets = {"glue=screen", "sun_radius=55"};
    edit.dialog = true;
    edit.quiet = true;
    press_when_shown("&OK");
    EXPECT_EQ(cli::render(edit), 0);
    const std::string rendered = folder + "/rendered.png";
    const std::string command = std::string(LUMENFOLD_CLI_PATH) + " render -q -o '" + rendered +
                                "' --set glue=screen --set sun_radius=55";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(same_pixels(edit.output, rendered));

    edit.output = folder + "/cancelled.png";
    press_when_shown("&Cancel");
    EXPECT_EQ(cli::render(edit), 1);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(edit.output)));
    QDir(QString::fromStdString(folder)).removeRecursively();
}

} // namespace
} // namespace lumenfold::ui

int main(int argc, char** argv) {
    // The dialog's tests always run offscreen, listing them included.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QPA_PLATFORMTHEME", "");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
