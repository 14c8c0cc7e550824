#include "Unit_Main.h"

#include "AutoThumbnailer.h"
#include "DataError.h"

#include <QTabWidget>

// A game added without a thumbnail gets one: the job plays it out of sight
// and stores a picture as F2 would. It waits while the user plays.

void TForm_Main::setupThumbnails()
{
    Thumbnailer = new AutoThumbnailer(Connection, this);
    connect(PageControl, &QTabWidget::currentChanged, this,
            [this](int page) { Thumbnailer->setHeld(page == 1); });
    connect(Thumbnailer, &AutoThumbnailer::thumbnailStored, this, [this](int) {
        // As after F2: the rows are read again so the card shows the picture.
        // A change under way is not disturbed; the picture shows at the next
        // reading of the rows.
        if (C_Fla.Active() && C_Fla.state() == ClientDataSet::State::Browse && !C_Fla.hasPendingChanges()) {
            try {
                C_Fla.Refresh();
            } catch (const DataError &) {
                // the card shows its picture when the rows are next read
            }
        }
    });
}

void TForm_Main::MakeThumbnail(int flaId)
{
    Thumbnailer->setHeld(PageControl->currentIndex() == 1);
    Thumbnailer->makeThumbnail(flaId);
}
