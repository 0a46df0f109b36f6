#include "forms/About.h"

#include "app/Application.h"
#include "ui_About.h"

#include <QKeyEvent>
#include <QPixmap>

app::WindowRef<TAboutBox> AboutBox;

// The pictures are compiled into a static library, where nothing would pull their
// registration into the executable; asking for them by name does.
static void loadProgramPictures()
{
    Q_INIT_RESOURCE(loventar);
}

TAboutBox::TAboutBox() : ui_(std::make_unique<Ui::TAboutBox>())
{
    loadProgramPictures();
    ui_->setupUi(this);
    setDialog(true);
    // A dialog frame: fixed size, a title bar with the close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(298, 213);
    useDesignFont();
    // Labels take the size of their text; the comment keeps its width and wraps.
    ui_->ProductName->adjustSize();
    ui_->Version->adjustSize();
    ui_->Copyright->adjustSize();
    // The picture is stretched to fill its control pixel by pixel, so the 16-colour
    // drawing stays crisp instead of being smoothed.
    QLabel* icon = ui_->ProgramIcon;
    icon->setPixmap(QPixmap(QStringLiteral(":/loventar/loventar.bmp"))
                        .scaled(icon->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));

    connect(ui_->OKButton, &QPushButton::clicked, this, [this] {
        setModalResult(widgets::mrOk);
        OKButtonClick();
    });

    centreOver(app::Application::instance()->mainWindow());
}

TAboutBox::~TAboutBox() = default;

QIcon TAboutBox::programIcon()
{
    loadProgramPictures();
    return QIcon(QStringLiteral(":/loventar/loventar.png"));
}

void TAboutBox::OKButtonClick()
{
    close();
}

void TAboutBox::FormClose(widgets::CloseAction& action)
{
    action = widgets::CloseAction::Free;
}

void TAboutBox::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ui_->OKButton->click();
        return;
    default:
        widgets::Form::keyPressEvent(event);
    }
}
