#pragma once

class SettingsStore;
struct CatalogueEntry;

// Free routines that work on the main window (Form_Main).

// Window placement, mail settings and remembered recipients from the settings store.
void LoadSettings();
// ... and back, once, when the main window closes.
void SaveSettings();
// Fills Combo_Database with the catalogues beside the program: the local files
// and the links to catalogues on a server (NAME.GAMELINK).
void ListDatabases();
// Adds one entry to Combo_Database in its sorted place, without opening it;
// returns its index.
int InsertDatabaseEntry(const CatalogueEntry &entry);

// The play area as the screen shows it, at full size into "Flash.jpg" (quality 90).
// A file that cannot be written whole is reported in a box, naming the file
// and why; false then, and the old file is left as it was.
bool TakeScreenshot();
// ... and stretched to 200 x 150 into "Flash-tumb.jpg" (quality 40). Throws on failure.
void TakeThumbnail();
