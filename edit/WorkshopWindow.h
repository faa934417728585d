#pragma once

#include "edit/VideoWorkshop.h"

#include <QWidget>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTextEdit;
class QVBoxLayout;

namespace molvik {

class CardArt;
class CardArtView;
class MovieChooser;
class MoviePreview;
class Spinner;

// The editing window of one clip: thin widgets over a VideoWorkshop, which
// holds every state. It loads the movie when first shown, refuses Escape
// and closing of its window while a job runs, and runs the closing steps
// when it goes.

class WorkshopWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 798;

    // setup.dismiss is ignored: the window closes the dialog it sits in.
    // Players come from setup.players, else from the library's.
    WorkshopWindow(Library& library, Clip clip, std::optional<QString> demoURL, VideoWorkshop::Setup setup,
                   QWidget* parent = nullptr);
    ~WorkshopWindow() override;

    VideoWorkshop& model() { return *m_model; }

    // "Keep editing": back to the editor over the source movie.
    void keepEditing();
    // "Save copy": the preview moves into the library, never over a file.
    void saveCopy();

    QAbstractButton* undoButton() const { return m_undo; }
    QAbstractButton* closeButton() const { return m_close; }
    QWidget* editor() const { return m_editor; }
    QAbstractButton* previewButton() const { return m_preview; }
    QAbstractButton* exportButton() const { return m_export; }
    QAbstractButton* keepButton() const { return m_keep; }
    QAbstractButton* saveButton() const { return m_save; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    QAbstractButton* findButton() const { return m_find; }
    QAbstractButton* suggestButton() const { return m_suggest; }
    QLabel* footerTitle() const { return m_title; }
    QLabel* percentLabel() const { return m_percent; }
    // The on-device panel's reason line, and the hosted panel's sign-in.
    QLabel* onDeviceLine() const { return m_onDevice; }
    QWidget* onDeviceReason() const { return m_reason; }
    QAbstractButton* footageButton(bool highlights) const;
    QLabel* footageNote() const { return m_footageNote; }
    QTextEdit* localBriefField() const { return m_localBrief; }
    QLabel* localBriefCount() const { return m_localCount; }
    QCheckBox* narrationBox() const { return m_narration; }
    QLabel* narrationNote() const { return m_narrationNote; }
    QAbstractButton* reviewButton() const { return m_reviewSend; }
    QAbstractButton* signInButton() const { return m_signIn; }
    QLabel* signInNote() const { return m_signInNote; }
    // The preview box's card, and the style tiles' thumbnails in style order.
    CardArtView* cardView() const { return m_cardView; }
    QLabel* cardWords() const { return m_card; }
    MovieChooser* presenterChooser() const { return m_presenterChooser; }
    MovieChooser* referenceChooser() const { return m_referenceChooser; }
    // The scene rows' split and cut buttons, in order.
    const std::vector<QAbstractButton*>& splitButtons() const { return m_splits; }
    const std::vector<QAbstractButton*>& cutButtons() const { return m_cuts; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildLeft();
    QWidget* buildRight();
    QWidget* buildScenes();
    QWidget* buildPresenter();
    QWidget* buildAI();
    QWidget* buildLocal(QWidget* parent);
    QWidget* buildHosted(QWidget* parent);
    QWidget* buildRendered();
    QWidget* buildFooter();
    void rebuildRows();
    void sync();
    void syncRows();
    void syncPreviewBox();
    void dismiss();
    void showError();

    MoviePlayers* m_players = nullptr;
    std::function<std::optional<QString>(const QString&)> m_chooseMovie;
    std::unique_ptr<CardArt> m_cardArt;
    std::vector<std::unique_ptr<CardArt>> m_thumbnails;
    std::unique_ptr<VideoWorkshop> m_model;
    bool m_shown = false;
    bool m_alert = false;

    QAbstractButton* m_undo = nullptr;
    QAbstractButton* m_close = nullptr;
    QStackedWidget* m_middle = nullptr;
    QWidget* m_editor = nullptr;

    // Left column.
    QStackedWidget* m_box = nullptr;
    MoviePreview* m_movie = nullptr;
    QLabel* m_card = nullptr;
    CardArtView* m_cardView = nullptr;
    struct StyleTile {
        CardArtView* art;
        QLabel* mark;
    };
    std::vector<StyleTile> m_styleTiles;
    QButtonGroup* m_reviews = nullptr;
    QButtonGroup* m_styles = nullptr;
    QCheckBox* m_sound = nullptr;
    QLabel* m_tagline = nullptr;
    QSlider* m_music = nullptr;
    QLabel* m_musicLevel = nullptr;

    // Right column.
    QButtonGroup* m_tabs = nullptr;
    QStackedWidget* m_panels = nullptr;
    QLineEdit* m_openingTitle = nullptr;
    QLineEdit* m_ending = nullptr;
    QLabel* m_count = nullptr;
    QAbstractButton* m_find = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_original = nullptr;
    struct Row {
        QLineEdit* start;
        QLineEdit* end;
        QLineEdit* label;
    };
    std::vector<Row> m_rowFields;
    std::vector<QAbstractButton*> m_splits;
    std::vector<QAbstractButton*> m_cuts;
    MovieChooser* m_presenterChooser = nullptr;
    QButtonGroup* m_layouts = nullptr;
    std::vector<QLabel*> m_layoutMarks;
    MovieChooser* m_referenceChooser = nullptr;
    QButtonGroup* m_engines = nullptr;
    QStackedWidget* m_enginePanels = nullptr;
    QAbstractButton* m_reviewSend = nullptr;
    QButtonGroup* m_footage = nullptr;
    QLabel* m_footageNote = nullptr;
    QLabel* m_localCount = nullptr;
    QTextEdit* m_localBrief = nullptr;
    QCheckBox* m_narration = nullptr;
    QLabel* m_narrationNote = nullptr;
    QWidget* m_reason = nullptr;
    QLabel* m_onDevice = nullptr;
    QAbstractButton* m_suggest = nullptr;
    QGraphicsOpacityEffect* m_suggestFade = nullptr;
    QTextEdit* m_hostedBrief = nullptr;
    QStackedWidget* m_account = nullptr;
    QAbstractButton* m_signIn = nullptr;
    QLabel* m_signInNote = nullptr;

    // Rendered preview.
    MoviePreview* m_renderedMovie = nullptr;

    // Footer.
    QStackedWidget* m_footer = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_percent = nullptr;
    Spinner* m_spinner = nullptr;
    QLabel* m_activity = nullptr;
    QAbstractButton* m_cancel = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_notice = nullptr;
    QAbstractButton* m_preview = nullptr;
    QAbstractButton* m_export = nullptr;
    QAbstractButton* m_keep = nullptr;
    QAbstractButton* m_save = nullptr;
};

} // namespace molvik
