#pragma once

#include "ScriptedDialogs.h"
#include "Unit_Main.h"

#include <QComboBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// What every test of the main window starts from: a program directory and a
// settings home of its own, scripted boxes, and the window shown on them.
class MainWindowTestBase : public QObject
{
protected:
    std::unique_ptr<QTemporaryDir> m_appDir;
    std::unique_ptr<QTemporaryDir> m_config;
    ScriptedDialogs m_dialogs;

    // Call from init(): nothing of the previous test function is left.
    void freshPlace()
    {
        m_appDir = std::make_unique<QTemporaryDir>();
        m_config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", m_config->path().toUtf8());
        m_dialogs = ScriptedDialogs();
    }

    QString appPath(const QString &name) const { return m_appDir->filePath(name); }

    std::unique_ptr<TForm_Main> showMain()
    {
        auto form = std::make_unique<TForm_Main>(m_appDir->path() + QLatin1Char('/'), m_dialogs);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            return nullptr;
        return form;
    }

    // Chooses a catalogue as the user would.
    static void select(TForm_Main &form, const QString &entry)
    {
        form.Combo_Database->setCurrentIndex(form.Combo_Database->findText(entry));
    }
};
