#pragma once

class SettingsStore;

// Free routines that work on the main window (Form_Main).

// Window placement, mail settings and remembered recipients from the settings store.
void LoadSettings();
// ... and back, once, when the main window closes.
void SaveSettings();
// Fills Combo_Database with the catalogues beside the program.
void ListDatabases();
