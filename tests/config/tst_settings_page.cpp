// The settings page through its widgets: typed fields, clicked buttons, its boxes, what it writes.
#include "../common/WindowInFolder.h"
#include "config/BatteryListWidgetItem.h"
#include "config/GroupsSettingsWindow.h"
#include "config/ModbusAddressList.h"
#include "config/Settings.h"
#include "core/AlarmThresholds.h"
#include "core/Battery.h"
#include "core/BatteryGroup.h"

#include <QtTest>
#include <QtWidgets>
#include <clocale>
#include <cmath>
#include <memory>

namespace {
// Clicks the button and answers every message box it opens; returns "title|text" of each.
QStringList clickAnsweringBoxes(QAbstractButton* button)
{
    QStringList seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&seen, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        const bool plain = box->parentWidget()->isAncestorOf(button) && box->buttons().size() == 1;
        seen << box->windowTitle() + "|" + box->text() + (plain ? "" : " (not a plain box of the page)");
        box->done(QMessageBox::Ok);
    });
    timer.start(10);
    QTest::mouseClick(button, Qt::LeftButton);
    return seen;
}

int idOf(QListWidgetItem* item)
{
    return static_cast<BatteryListWidgetItem*>(item)->batteryId();
}

QList<int> idsIn(QListWidget* list)
{
    QList<int> ids;
    for (int i = 0; i < list->count(); ++i)
        ids.append(idOf(list->item(i)));
    return ids;
}

// The page inside the real main window, in a scratch folder, worked as the operator would.
struct PageRig : WindowInFolder
{
    using WindowInFolder::WindowInFolder;
    GroupsSettingsWindow* page = window->settingsPage();
    AlarmThresholds& thresholds = window->thresholdRecord();
    Settings& settings = window->settingsRecord();
    const QList<BatteryGroup*>& groups = window->batteryGroups();

    template <typename T = QPushButton> T* get(const QString& name) const
    {
        T* found = page->findChild<T*>(name);
        QTest::qVerify(found, "found", qPrintable(name), __FILE__, __LINE__);
        return found;
    }
    QListWidget* list(int g) const
    {
        return get<QListWidget>(g ? QString("listWidget_group%1").arg(g) : QString("listWidget_channels"));
    }
    void click(const QString& b, int g = 0) const { QTest::mouseClick(get(b.arg(g)), Qt::LeftButton); }
    void select(QListWidget* list, const QList<int>& ids) const
    {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSelected(ids.contains(idOf(list->item(i))));
    }
    void moveIn(int g, const QList<int>& ids) const { select(list(0), ids), click("pbInGroup%1", g); }
    void type(const char* field, const QString& text) const
    {
        QLineEdit* edit = get<QLineEdit>(QString("lineEdit_") + field);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    QString settingsPath() const { return dir.filePath(QStringLiteral("settings.xml")); }
    Settings saved; // settings.xml as loadSaved() read it
    bool loadSaved() { return saved.setThresholds(&thresholds), saved.load(settingsPath()); }
};

const char* const kFields[] = {"warnUpperThreshold",  "crashUpperThreshold", "warnLowerThreshold",
                               "crashLowerThreshold", "warnTempThreshold",   "crashTempThreshold",
                               "journalSize"};
const QString kPositive = QStringLiteral("Ошибка!|Значения должны быть положительными!");
const QString kOrder = "Ошибка!|Значение для предупреждения должно быть ниже значения для аварии!";
const QString kLimitNumber = QStringLiteral("Ошибка!|Пределы должны быть числами!");
const QString kLimitNegative = QStringLiteral("Ошибка!|Предел по напряжению не может быть отрицательным!");
const QString kLimitOrder = "Ошибка!|Предел предупреждения должен быть ближе к норме, чем предел аварии!";
const QString kJournal = QStringLiteral("Ошибка!|Размер журнала не может быть меньше 1Мб!");

// The fields' values, the sounds, the limits on (row.column=value), communication loss if changed.
QString appliedValues(const AlarmThresholds& t, const Settings& s)
{
    QStringList out;
    for (double v :
         {t.voltHighWarning, t.voltHighEmergency, t.voltLowWarning, t.voltLowEmergency, t.tempWarning,
          t.tempEmergency, s.journalSize(), double(s.warningAlarm()), double(s.emergencyAlarm())})
        out << QString::number(v);
    for (int r = 0; r <= 6; ++r)
        for (int c = 0; c < AbsoluteLimits::count; ++c)
            if (const double v = r ? t.groupLimits[r - 1].value[c] : t.limits.value[c]; !std::isnan(v))
                out << QString("%1.%2=%3").arg(r).arg(c).arg(v);
    if (!s.commLossAlarm() || s.commLossSweeps() != Settings::defaultCommLossSweeps)
        out << QString("comm=%1,%2").arg(int(s.commLossAlarm())).arg(s.commLossSweeps());
    return out.join(' ');
}
} // namespace

class TestSettingsPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() // the second run must really have the comma locale: Qt's follows LANG
    {
        QVERIFY(!qEnvironmentVariable("LANG").startsWith("ru_RU") ||
                *std::localeconv()->decimal_point == ',');
    }
    void apply_data()
    {
        // Fields as in kFields, volts in millivolts; then the box shown or the values applied, sounds last.
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, const QString& fields, const QString& expected) {
            QTest::newRow(name) << fields << expected;
        };
        row("example values", "1200|1300|1200|1300|4|5|1", "1.2 1.3 1.2 1.3 4 5 1 0 1");
        row("comma decimals", "1200,5|1300|1100,25|1300|1,5|2,5|1,5",
            "1.2005 1.3 1.10025 1.3 1.5 2.5 1.5 0 1");
        row("journal 1,2.5 is 1,25", "1200|1300|1200|1300|4|5|1,2.5", "1.2 1.3 1.2 1.3 4 5 1.25 0 1");
        row("equal temperature", "1200|1300|1200|1300|5|5|1.02", kOrder);
        row("equal temperature, comma and stop", "1200|1300|1200|1300|2,5|2.5|1.02", kOrder);
        row("lower warning above emergency", "1200|1300|1400|1300|4|5|1.02", kOrder);
        row("blanks around 1.5", "1200|1300|1200|1300|4| 1.5 |1.02", kOrder);
        row("zero before other faults", "0|1300|1200|1300|5|5|0.99", kPositive);
        row("not a number", "1200|1300|1200|abc|4|5|1.02", kPositive);
        for (const char* text : {"nan", "inf", "1e400", "-0", "0x10"})
            row(text, QString("1200|1300|1200|1300|4|%1|1.02").arg(text), kPositive);
        row("order before journal", "1200|1300|1200|1300|5|5|0.99", kOrder);
        row("journal 0,99", "1200|1300|1200|1300|4|5|0,99", kJournal);
        row("journal empty", "1200|1300|1200|1300|4|5|", kJournal);
        // Then the limits table (row.column=text, row 0 the installation) and communication loss.
        const QString ok = "1200|1300|1200|1300|4|5|1|";
        row("limits and communication loss", ok + "0.0=14,4;0.1=15;0.6=-5;2.0=14.2;3.1= ;sweeps=7;comm=0",
            "1.2 1.3 1.2 1.3 4 5 1 0 1 0.0=14.4 0.1=15 0.6=-5 2.0=14.2 comm=0,7");
        row("limit not a number", ok + "0.1=15;1.4=abc", kLimitNumber);
        row("limit inf", ok + "0.4=inf", kLimitNumber);
        row("negative voltage limit", ok + "0.3=-1", kLimitNegative);
        row("swapped limits", ok + "0.0=15;0.1=14", kLimitOrder);
        row("group warning above installation emergency", ok + "0.1=15;3.0=15,5", kLimitOrder);
    }
    void apply()
    {
        QFETCH(QString, fields);
        QFETCH(QString, expected);
        PageRig rig;
        const bool refused = expected.startsWith("Ошибка!");
        const QString before = appliedValues(rig.thresholds, rig.settings);
        QSignalSpy changed(rig.page, &GroupsSettingsWindow::groupsChanged);
        for (int i = 0; i < 7; ++i)
            rig.type(kFields[i], fields.section('|', i, i));
        auto* limits = rig.get<QTableWidget>("tableWidget_limits");
        for (const QString& edit : fields.section('|', 7).split(';', Qt::SkipEmptyParts)) {
            const QString key = edit.section('=', 0, 0), text = edit.section('=', 1);
            if (key == "comm")
                rig.get<QCheckBox>("checkBox_commLoss")->setChecked(text == "1");
            else if (key == "sweeps")
                rig.get<QSpinBox>("spinBox_commLossSweeps")->setValue(text.toInt());
            else
                limits->item(key.section('.', 0, 0).toInt(), key.section('.', 1).toInt())->setText(text);
        }
        rig.get<QCheckBox>("checkBox_warnSound")->setChecked(false);
        QCOMPARE(clickAnsweringBoxes(rig.get("pushButton_apply")),
                 refused ? QStringList{expected} : QStringList());
        QCOMPARE(changed.count(), refused ? 0 : 1);
        QCOMPARE(appliedValues(rig.thresholds, rig.settings), refused ? before : expected);
        QCOMPARE(QFile::exists(rig.settingsPath()), !refused);
        // Refused, every field keeps what was typed.
        QCOMPARE(rig.get<QLineEdit>("lineEdit_crashTempThreshold")->text(), fields.section('|', 5, 5));
        // Applied, the table shows the limits as applied: volts with two decimals, degrees with one.
        QTest::mouseClick(rig.get("pushButton_cancel"), Qt::LeftButton);
        if (!refused && fields.contains("0.6="))
            QCOMPARE(limits->item(0, 0)->text() + limits->item(0, 6)->text() + limits->item(3, 1)->text(),
                     "14,40-5,0");
    }
    void mqtt_data() // fields over a valid section; then a fragment of the reason, or what settings.xml holds
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("expected");
        const QString all = "Щитовая 2,1,broker.local,8883,ca.pem,u,p,site/room,1";
        auto row = [](const char* e, QString x) { QTest::newRow(*e ? e : "valid") << QString(e) << x; };
        row("", all);
        row("mqttPassword=", QString(all).replace(",p,", ",,"));
        row("mqttHost=|mqttEnabled=0", "Щитовая 2,0,,8883,ca.pem,u,p,site/room,1");
        row("roomName=", QString(all).replace("Щитовая 2", Settings::defaultRoomName()));
        row("mqttHost=", "укажите брокер");
        row("mqttHost=broker local", "имя узла");
        row("mqttHost=broker;x", "имя узла");
        row("mqttHost=брокер", "имя узла");
        row("mqttTlsCa=none.pem", "не найден");
        row("mqttTlsCa=.", "не найден");
        row("mqttTopic=a/+/b", "«+» и «#»");
        row("mqttTopic=a/#", "«+» и «#»");
        row("mqttTopic=/a", "начинаться с «/»");
        row("mqttTopic=a\x01", "управляющие");
        row("mqttTopic=a//b", "пустой уровень");
        row("mqttTopic=a/", "пустой уровень");
        for (const char* e : {"roomName=A/B", "roomName=A+", "roomName=#1", "roomName=A\x1f"})
            row(e, "Название помещения входит в топики");
        row("mqttUser=", "без имени пользователя");
    }
    void mqtt()
    {
        QFETCH(QString, edit);
        QFETCH(QString, expected);
        PageRig rig;
        QFile(rig.dir.filePath("ca.pem")).open(QIODevice::WriteOnly);
        QSignalSpy changed(rig.page, &GroupsSettingsWindow::publishingChanged);
        rig.get<QCheckBox>("checkBox_mqttEnabled")->setChecked(true);
        rig.get<QCheckBox>("checkBox_mqttHaDiscovery")->setChecked(true);
        const QString typed = "roomName=Щитовая 2|mqttHost=broker.local|mqttTlsCa=ca.pem|mqttUser=u|"
                              "mqttPassword=p|mqttTopic=site/room|";
        for (const QString& e : (typed + edit).split('|', Qt::SkipEmptyParts)) {
            if (e.startsWith("mqttEnabled"))
                rig.get<QCheckBox>("checkBox_mqttEnabled")->setChecked(e.endsWith('1'));
            else if (e.contains(QRegularExpression("[^ -~]"))) // typed as ASCII only
                rig.get<QLineEdit>("lineEdit_" + e.section('=', 0, 0))->setText(e.section('=', 1));
            else
                rig.type(qPrintable(e.section('=', 0, 0)), e.section('=', 1));
        }
        QCOMPARE(rig.get<QSpinBox>("spinBox_mqttPort")->value(), 8883); // proposed for the CA file
        const QStringList boxes = clickAnsweringBoxes(rig.get("pushButton_apply"));
        const bool refused = !expected.contains(',');
        QCOMPARE(boxes.size(), int(refused));
        QCOMPARE(QFile::exists(rig.settingsPath()), !refused);
        if (refused) {
            QVERIFY2(boxes[0].startsWith("Ошибка!|") && boxes[0].contains(expected), qPrintable(boxes[0]));
            QVERIFY(changed.isEmpty() && rig.settings.mqtt().host.isEmpty() && !rig.settings.mqtt().enabled);
            return;
        }
        QVERIFY(rig.loadSaved());
        const Settings& loaded = rig.saved;
        const Settings::Mqtt& m = loaded.mqtt();
        QCOMPARE(rig.settings.roomName(), loaded.roomName()); // an empty field is the host name
        QCOMPARE(QStringList({loaded.roomName(), QString::number(m.enabled), m.host, QString::number(m.port),
                              m.tlsCa, m.user, m.password, m.topic, QString::number(m.haDiscovery)})
                     .join(','),
                 expected);
        clickAnsweringBoxes(rig.get("pushButton_apply")); // nothing changed: no second restart
        QCOMPARE(changed.count(), 1);
        rig.type("mqttUser", "other");
        QTest::mouseClick(rig.get("pushButton_cancel"), Qt::LeftButton);
        QCOMPARE(rig.get<QLineEdit>("lineEdit_mqttUser")->text(), m.user);
    }
    void server_data() // edits over a valid section; then a reason's fragment, or what settings.xml holds
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* e, QString x) { QTest::newRow(e) << QString(e) << x; };
        row("Port=502", "1|::1|502|9|10.1.0.0/16,fd00::/8");
        row("Address=1.2.3;Allow=abc;Enabled=0", "0|1.2.3|1502|9|abc");
        for (const char* e : {"Address=1.2.3", "Address=host name", "Address="})
            row(e, "не адрес IPv4 или IPv6 (0.0.0.0");
        for (const char* e : {"10.1.0.0/33", "abc", "(пусто)"})
            row(qPrintable(QString("Allow=") + (*e == '(' ? ", ," : e)), QString("«%1» не адрес").arg(e));
    }
    void server()
    {
        QFETCH(QString, edit);
        QFETCH(QString, expected);
        PageRig rig;
        QSignalSpy changed(rig.page, &GroupsSettingsWindow::serverChanged);
        for (const auto& e : ("Enabled=1;Address=::1;Unit=9;Allow=10.1.0.0/16,fd00::/8;" + edit).split(';')) {
            const auto w = rig.page->findChildren<QWidget*>(QRegularExpression("Tcp" + e.section('=', 0, 0)));
            QVERIFY(w.size() == 1 && w[0]->metaObject()->userProperty().write(w[0], e.section('=', 1)));
        }
        const QStringList boxes = clickAnsweringBoxes(rig.get("pushButton_apply"));
        const bool refused = !expected.contains('|');
        QVERIFY(boxes.size() == int(refused) && QFile::exists(rig.settingsPath()) != refused &&
                rig.settings.modbusTcp().enabled == expected.startsWith('1') && changed.size() == !refused);
        QVERIFY2(!refused || boxes[0].contains(expected), qPrintable(boxes.value(0)));
        if (refused)
            return;
        QVERIFY(rig.loadSaved());
        const Settings::ModbusTcp& m = rig.saved.modbusTcp();
        QCOMPARE(QString("%1|%2|%3|%4|%5").arg(m.enabled).arg(m.address).arg(m.port).arg(m.unit).arg(m.allow),
                 expected);
        QVERIFY(clickAnsweringBoxes(rig.get("pushButton_apply")).isEmpty() && changed.size() == 1);
        rig.get<QLineEdit>("lineEdit_modbusTcpAllow")->setText("x");
        QTest::mouseClick(rig.get("pushButton_cancel"), Qt::LeftButton);
        QCOMPARE(rig.get<QLineEdit>("lineEdit_modbusTcpAllow")->text(), m.allow);
    }
    void mail_data() // edits over a valid section; then a reason's fragment, or the ten fields as saved
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* e, QString x) { QTest::newRow(e) << QString(e) << x; };
        row("OnConfirm=1", "true|smtp://relay.local:587|false||u|p|a@b.c|x@y.z, w@v.u|120|true");
        row("Url=http://x", "smtp:// или smtps://");
        row("Url=smtp://", "нет имени узла");
        row("From=no-at", "«От кого» «no-at»");
        row("To=", "хотя бы один адрес");
        row("To=a@b, bad", "«Кому» «bad»");
        row("User=", "без имени пользователя");
    }
    void mail() // the test button first: the typed fields go out, nothing is saved
    {
        QFETCH(QString, edit);
        QFETCH(QString, expected);
        PageRig rig;
        auto joined = [](const Settings::Mail& m) {
            const QVariant v = QVariantList{m.enabled,  m.url,  m.starttls, m.tlsCa,        m.user,
                                            m.password, m.from, m.to,       m.groupSeconds, m.onConfirm};
            return v.toStringList().join('|');
        };
        QSignalSpy changed(rig.page, &GroupsSettingsWindow::mailChanged);
        QStringList tested; // the relay is left out: what would go to it is kept here
        QObject::disconnect(rig.page, &GroupsSettingsWindow::mailTestRequested, nullptr, nullptr);
        QObject::connect(rig.page, &GroupsSettingsWindow::mailTestRequested,
                         [&](const Settings::Mail& m, const QString& room) { tested << joined(m) << room; });
        const QString typed = "Enabled=1;Url=smtp://relay.local:587;Starttls=0;User=u;Password=p;From=a@b.c;";
        for (const auto& e : (typed + "To=x@y.z, w@v.u;GroupSeconds=120;" + edit).split(';')) {
            const auto w =
                rig.page->findChildren<QWidget*>(QRegularExpression("_mail" + e.section('=', 0, 0) + "$"));
            QVERIFY(w.size() == 1 && w[0]->metaObject()->userProperty().write(w[0], e.section('=', 1)));
        }
        QTest::mouseClick(rig.get("pushButton_mailTest"), Qt::LeftButton);
        const bool ok = expected.contains('|');
        QCOMPARE(tested, ok ? QStringList({expected, Settings::defaultRoomName()}) : QStringList());
        QVERIFY(rig.get<QLabel>("label_mailTest")->text().contains(ok ? "Отправка…" : expected));
        const QStringList boxes = clickAnsweringBoxes(rig.get("pushButton_apply"));
        QVERIFY(boxes.size() == !ok && boxes.value(0).contains(ok ? "" : expected) && changed.size() == ok);
        QCOMPARE(rig.loadSaved() ? joined(rig.saved.mail()) : "none", ok ? expected : "none");
        QVERIFY(clickAnsweringBoxes(rig.get("pushButton_apply")).size() == !ok && changed.size() == ok);
    }
    void newControlsReachable() // at the window's own size the page scrolls to where each is clicked
    {
        PageRig rig;
        rig->resize(1166, 557);
        rig->show();
        rig->setCurrentMode(3);
        QApplication::processEvents();
        auto* area = rig.get<QScrollArea>("scrollArea_settings");
        for (const char* name :
             {"tableWidget_limits", "checkBox_commLoss", "spinBox_commLossSweeps", "pushButton_apply"}) {
            auto* control = rig.get<QWidget>(name);
            area->ensureWidgetVisible(control, 0, 0);
            const QPoint centre = control->mapTo(area->viewport(), control->rect().center());
            QVERIFY2(control->isVisible() && area->viewport()->rect().contains(centre), name);
        }
    }
    void regroup_data()
    {
        QTest::addColumn<QList<int>>("used");
        QTest::addColumn<QString>("end"); // apply, or apply with settings.xml not writable
        QTest::newRow("groups 1 and 3") << QList<int>({1, 3}) << "apply";
        QTest::newRow("all six") << QList<int>({1, 2, 3, 4, 5, 6}) << "apply";
        QTest::newRow("group 2, save fails") << QList<int>({2}) << "fail";
    }
    void regroup()
    {
        QFETCH(QList<int>, used);
        QFETCH(QString, end);
        PageRig rig(settingsWith("<group_id msd=\"12\" mkp=\"4\">5</group_id>")); // battery 100 in group 5
        for (int g = 1; g <= 6; ++g) {
            GroupsSettingsWindow::setGroupModbusAddress(g, 10 + g);
            GroupsSettingsWindow::setGroupFirstSensor(g, 20 + g);
        }
        modbusAddressList = {99};
        auto members = [&](int g) {
            return used.contains(g) ? QList<int>{g * 7, g * 7 + 1} : g == 5 ? QList<int>{100} : QList<int>();
        };
        for (int g : used) {
            rig.click("pbOutAllGroup%1", g);
            rig.moveIn(g, {g * 7 + 1, 3, g * 7});
            rig.select(rig.list(g), {3});
            rig.click("pbOutGroup%1", g);
            QCOMPARE(idsIn(rig.list(g)), members(g));
        }
        const QList<int> channels = idsIn(rig.list(0));
        QVERIFY(std::is_sorted(channels.begin(), channels.end()));
        QCOMPARE(channels.size(), 127 - 2 * used.size() + int(used.contains(5)));
        rig.type("warnTempThreshold", "2");
        // Moves alone change no group and no setting.
        QVERIFY(rig.groups[0]->batteryCount() == 127 && modbusAddressList == QList<int>{99});
        // Tests run as root, where permission bits stop no write: a folder in the file's place does.
        QVERIFY(end != "fail" ||
                (QFile::remove(rig.settingsPath()) && QDir(rig.dir.path()).mkdir("settings.xml")));
        const QStringList boxes = clickAnsweringBoxes(rig.get("pushButton_apply"));
        const QString failed = "Ошибка!|Не удалось сохранить настройки в файл settings.xml\n"; // and why
        QVERIFY2(end == "fail"
                     ? boxes.size() == 1 && boxes[0].startsWith(failed) && boxes[0].size() > failed.size()
                     : boxes.isEmpty(),
                 qPrintable(boxes.join(' ')));
        // Applied, the groups and values are in force for the run, saved or not.
        QCOMPARE(rig.loadSaved(), end == "apply");
        QList<int> addresses;
        for (int g = 1; g <= 6; ++g) {
            QCOMPARE(rig.groups[g]->batteryCount(), members(g).size());
            for (int id : members(g))
                QVERIFY(rig.battery(id)->groupNumber() == g && rig.settings.groupOf(id / 8, id % 8) == g &&
                        (end != "apply" || rig.saved.groupOf(id / 8, id % 8) == g));
            QVERIFY(end != "apply" || (rig.saved.modbusAddr(g) == 10 + g && rig.saved.dat(g) == 20 + g));
            if (!members(g).isEmpty())
                addresses << 10 + g;
        }
        QVERIFY(modbusAddressList == addresses && rig.thresholds.tempWarning == 2.0);
        QCOMPARE(rig.groups[0]->batteryCount(), 127 - 2 * used.size() + int(used.contains(5)));
    }
};

QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
