// The workstation checks' rules against the strings real machines and real
// hypervisors report, and the Linux reader against fixture trees of /sys and /proc.
#include "platform/IntegrityRules.h"
#include "platform/linux/LinuxIntegrity.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QTest>

#include <algorithm>

using namespace veltra::platform;

namespace {

// Verdicts are compared as the names verdictName gives them, so a failing QCOMPARE prints readable
// words such as "clean" or "detected" rather than enum numbers.
QString verdictOf(const CheckResult& result)
{
    return QString::fromLatin1(verdictName(result.verdict));
}

// Copies the evidence lines in their original order, so callers can test one line with contains()
// or the whole sequence with QCOMPARE.
QStringList evidenceOf(const CheckResult& result)
{
    QStringList out;
    for (const std::string& line : result.evidence)
        out << QString::fromStdString(line);
    return out;
}

// "field=value" lines, kept as bytes: firmware strings may be in any encoding.
std::vector<std::pair<std::string, std::string>> firmwareOf(const QList<QByteArray>& lines)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const QByteArray& line : lines) {
        // Splits at the first '=' only, so a value keeps any later '=' signs. The byte array's own
        // size carries over into std::string, so NUL bytes inside a value survive.
        const qsizetype eq = line.indexOf('=');
        out.emplace_back(line.left(eq).toStdString(), line.mid(eq + 1).toStdString());
    }
    return out;
}

// The key is the text before the first '=' and the value is everything after it. std::map::emplace
// keeps the first entry when a key repeats.
std::map<std::string, std::string> environmentOf(const QStringList& pairs)
{
    std::map<std::string, std::string> out;
    for (const QString& pair : pairs)
        out.emplace(pair.section(QLatin1Char('='), 0, 0).toStdString(),
                    pair.section(QLatin1Char('='), 1).toStdString());
    return out;
}

// Fixture trees live in the source tree, not the build tree, so the reader sees the same files
// wherever the tests are built.
QString fixture(const QString& machine)
{
    return testenv::sourceDir() + QStringLiteral("/tests/platform/fixtures/") + machine;
}

// An SMBIOS table as GetSystemFirmwareTable('RSMB') returns it.
class SmbiosBuilder {
public:
    // Appends one structure and returns the builder so calls can chain. stringFields sets how many
    // string-index bytes follow the header. Strings beyond that count are stored but never
    // referenced, and fields beyond the string count get index 0. Example: add(3, {}, 1) writes
    // length 5, one zero index byte, then two zero bytes.
    SmbiosBuilder& add(std::uint8_t type, const QList<QByteArray>& strings, int stringFields)
    {
        // Header: type, length, handle; then one string index per field from offset 4.
        const auto length = std::uint8_t(4 + stringFields);
        // The handle's second byte is always zero, so handles count up from 0 and are unique for
        // fewer than 256 structures.
        m_body.append(char(type)).append(char(length)).append(char(m_handle++)).append('\0');
        for (int i = 0; i < stringFields; ++i)
            m_body.append(char(i < strings.size() ? i + 1 : 0));
        for (const QByteArray& s : strings)
            m_body.append(s).append('\0');
        // Each string already ends in a NUL, so one more NUL closes the set. A structure with no
        // strings needs two NULs so the terminator is still a double zero.
        m_body.append(strings.isEmpty() ? QByteArray(2, '\0') : QByteArray(1, '\0'));
        return *this;
    }
    // Builds the table from a copy, so it can be called many times with different cuts. cut drops
    // that many bytes from the very end, and 0 gives the whole table.
    std::vector<std::uint8_t> table(int cut = 0) const
    {
        QByteArray body = m_body;
        // Every table ends with this fixed four-byte-header structure (handle bytes 0xff 0xff) and
        // its empty string set.
        body.append(char(127)).append(char(4)).append(char(0xff)).append(char(0xff)).append(QByteArray(2, '\0'));
        const auto size = quint32(body.size());
        // The prefix is four fixed bytes followed by the body size as a little-endian 32-bit
        // value, so the first structure starts at offset 8 of the finished table.
        QByteArray all("\0\3\4\0", 4);
        for (int i = 0; i < 4; ++i)
            all.append(char((size >> (8 * i)) & 0xff));
        all.append(body);
        // chop removes bytes from the end, including the size prefix when cut exceeds the body,
        // yet the stated size stays the uncut one.
        all.chop(cut);
        return std::vector<std::uint8_t>(all.begin(), all.end());
    }

private:
    // Holds the structures added so far, without the closing structure, which table() appends.
    QByteArray m_body;
    // Handle for the next structure; add() increments it.
    int m_handle = 0;
};

} // namespace

// Each private slot is a test function. A slot ending in _data supplies named rows that QFETCH
// reads in the slot of the same name.
class TestIntegrity : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this once before the first test function, so no test touches the real user data
    // directory.
    void initTestCase() { testenv::isolateUserData(); }

    // Each row pairs what a machine reports with the verdict expected from assessVirtualMachine
    // and one line its evidence must contain. An empty firmware list stands for unreadable
    // firmware.
    void virtualMachine_data()
    {
        QTest::addColumn<QList<QByteArray>>("firmware");
        QTest::addColumn<bool>("hypervisorBit");
        QTest::addColumn<QString>("hypervisorVendor");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("evidence"); // one line the evidence must hold

        using L = QList<QByteArray>;
        const QStringList none;
        // Real machines.
        QTest::addRow("ThinkPad X1 Carbon, Linux")
            << L{"sys_vendor=LENOVO", "product_name=20XWCTO1WW", "product_version=ThinkPad X1 Carbon Gen 9",
                 "bios_vendor=LENOVO"}
            << false << "" << none << "clean"
            << "sys_vendor=LENOVO";
        // Genuine firmware plus a Hyper-V vendor gives "suspicious", not "detected", so the
        // hypervisor bit alone does not decide guest status.
        QTest::addRow("Latitude, Windows with virtualisation-based security")
            << L{"sys_vendor=Dell Inc.", "product_name=Latitude 7420", "bios_vendor=Dell Inc."} << true
            << "Microsoft Hv" << none << "suspicious"
            << "hypervisor=Microsoft Hv";
        QTest::addRow("Surface Laptop 4, Windows with virtualisation-based security")
            << L{"sys_vendor=Microsoft Corporation", "product_name=Surface Laptop 4",
                 "bios_vendor=Microsoft Corporation", "bios_version=17.101.143"}
            << true << "Microsoft Hv" << none << "suspicious"
            << "product_name=Surface Laptop 4";
        QTest::addRow("self-built desktop with maker placeholders")
            << L{"sys_vendor=System manufacturer", "product_name=System Product Name",
                 "board_vendor=ASUSTeK COMPUTER INC.", "bios_vendor=American Megatrends Inc.",
                 "chassis_vendor=Default string"}
            << false << "" << none << "clean"
            << "product_name=System Product Name";
        QTest::addRow("Chromebook with coreboot and SeaBIOS")
            << L{"sys_vendor=Google", "product_name=Eve", "bios_vendor=coreboot", "bios_version=MrChromebox-4.20"}
            << false << "" << none << "clean"
            << "sys_vendor=Google";
        // Xen dom0 on real firmware also stays "suspicious", but this row expects the generic
        // cpu=hypervisor line rather than the vendor string.
        QTest::addRow("Xen dom0 workstation")
            << L{"sys_vendor=HP", "product_name=HP EliteBook 840 G8"} << true << "XenVMMXenVMM" << none << "suspicious"
            << "cpu=hypervisor";
        // With no firmware lines, virtualMachine() sets firmwareReadable to false, and the rules
        // must then record that fact as evidence.
        QTest::addRow("hypervisor bit alone, firmware unreadable") << L{} << true << "" << none << "suspicious"
                                                                   << "firmware=unreadable";
        // Hypervisors' guests.
        QTest::addRow("Hyper-V guest") << L{"sys_vendor=Microsoft Corporation", "product_name=Virtual Machine",
                                            "bios_version=Hyper-V UEFI Release v4.1"}
                                       << true << "Microsoft Hv" << none << "detected"
                                       << "product_name=Virtual Machine";
        QTest::addRow("VirtualBox guest")
            << L{"sys_vendor=innotek GmbH", "product_name=VirtualBox", "board_vendor=Oracle Corporation"} << true
            << "VBoxVBoxVBox" << none << "detected"
            << "product_name=VirtualBox";
        QTest::addRow("VMware guest") << L{"sys_vendor=VMware, Inc.", "product_name=VMware7,1"} << true
                                      << "VMwareVMware" << none << "detected"
                                      << "sys_vendor=VMware, Inc.";
        QTest::addRow("QEMU/KVM guest") << L{"sys_vendor=QEMU", "product_name=Standard PC (i440FX + PIIX, 1996)",
                                             "bios_vendor=SeaBIOS"}
                                        << true << "KVMKVMKVM" << none << "detected"
                                        << "sys_vendor=QEMU";
        // An empty hypervisor vendor still yields "detected": firmware naming a hypervisor maker
        // is enough on its own.
        QTest::addRow("Parallels guest") << L{"sys_vendor=Parallels International GmbH.",
                                              "product_name=Parallels ARM Virtual Machine"}
                                         << true << "" << none << "detected"
                                         << "sys_vendor=Parallels International GmbH.";
        QTest::addRow("Xen HVM guest") << L{"sys_vendor=Xen", "product_name=HVM domU"} << true << "XenVMMXenVMM" << none
                                       << "detected"
                                       << "product_name=HVM domU";
        QTest::addRow("cloud instance") << L{"sys_vendor=Amazon EC2", "product_name=t3.medium"} << true << "KVMKVMKVM"
                                        << none << "detected"
                                        << "sys_vendor=Amazon EC2";
        // Firmware copied from a real laptop does not hide a KVM vendor string, which then becomes
        // the evidence.
        QTest::addRow("KVM guest with disguised firmware")
            << L{"sys_vendor=LENOVO", "product_name=20XWCTO1WW"} << true << "KVMKVMKVM" << none << "detected"
            << "hypervisor=KVMKVMKVM";
        // Guest drivers alone, with no hypervisor bit and real-maker firmware, are enough for
        // "detected".
        QTest::addRow("guest drivers only")
            << L{"sys_vendor=LENOVO"} << false << "" << QStringList{"VBoxGuest.sys"} << "detected"
            << "device=VBoxGuest.sys";
        // Bad input.
        QTest::addRow("odd encoding around a marker")
            << L{QByteArray("sys_vendor=\xff\xfeQEMU\x00\x01", 19)} << false << "" << none << "detected"
            << "sys_vendor=??QEMU?";
        // Like the row above, non-ASCII bytes must not break matching or printing. The expected
        // evidence fixes exactly how the rules print such bytes, so a change in escaping fails
        // these rows.
        QTest::addRow("odd encoding, real maker") << L{"sys_vendor=Lenovo\xc3\xa9  "} << false << "" << none << "clean"
                                                  << "sys_vendor=Lenovo??";
        // "Kvmax" and "Xenon" contain hypervisor names as word fragments. A "clean" verdict here
        // requires matching on whole words only.
        QTest::addRow("marker only inside a word")
            << L{"product_name=Kvmax 3000", "board_name=Xenon Board"} << false << "" << none << "clean"
            << "product_name=Kvmax 3000";
    }
    // Only one evidence line is checked per row, so the rules may add, drop or reorder other lines
    // without failing this test.
    void virtualMachine()
    {
        QFETCH(QList<QByteArray>, firmware);
        QFETCH(bool, hypervisorBit);
        QFETCH(QString, hypervisorVendor);
        QFETCH(QStringList, devices);
        QFETCH(QString, verdict);
        QFETCH(QString, evidence);
        VirtualMachineFacts facts;
        facts.firmware = firmwareOf(firmware);
        // Readability comes from the row itself, not from parsing, so an empty list is the only
        // way a row marks firmware as unreadable.
        facts.firmwareReadable = !firmware.isEmpty();
        facts.hypervisorBit = hypervisorBit;
        facts.hypervisorVendor = hypervisorVendor.toStdString();
        for (const QString& device : devices)
            facts.devices.push_back(device.toStdString());
        const CheckResult result = assessVirtualMachine(facts);
        QCOMPARE(verdictOf(result), verdict);
        // On failure, the message joins all evidence lines with " | ", showing what the rules
        // actually reported.
        QVERIFY2(evidenceOf(result).contains(evidence), qPrintable(evidenceOf(result).join(QLatin1String(" | "))));
    }

    // Rows span Windows session facts and X11/logind facts. Only the verdict is compared here;
    // evidence is pinned in fixtureTrees.
    void remoteSession_data()
    {
        QTest::addColumn<bool>("systemRemote");
        QTest::addColumn<QString>("sessionName");
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("ssh");
        QTest::addColumn<QString>("displayServer");
        QTest::addColumn<QStringList>("sharing");
        QTest::addColumn<bool>("logindRemote");
        QTest::addColumn<QString>("verdict");

        const QStringList none;
        QTest::addRow("Windows console") << false << "Console"
                                         << "" << false << "" << none << false << "clean";
        QTest::addRow("Windows remote desktop") << true << "RDP-Tcp#3"
                                                << "" << false << "" << none << false << "detected";
        // The system metric says local, yet a non-console session name still gives "detected", so
        // the rules read the name as well as the flag.
        QTest::addRow("Citrix session the metric misses") << false << "ICA-CGP#2"
                                                          << "" << false << "" << none << false << "detected";
        QTest::addRow("X11 at the console") << false << ""
                                            << ":0" << false << "Xorg" << none << false << "clean";
        // A display address with a "unix" prefix is local, like ":0".
        QTest::addRow("X11 through its unix socket") << false << ""
                                                     << "unix:0.0" << false << "" << none << false << "clean";
        QTest::addRow("Wayland, no X display") << false << ""
                                               << "" << false << "" << none << false << "clean";
        // A display with a host part, such as localhost:10.0, together with SSH counts as remote.
        // Row 224 shows a host part alone is enough.
        QTest::addRow("X forwarded over SSH") << false << ""
                                              << "localhost:10.0" << true << "" << none << false << "detected";
        QTest::addRow("X display of another host") << false << ""
                                                   << "192.0.2.7:0" << false << "" << none << false << "detected";
        // SSH on a local display, served by Xorg, is only "suspicious": the display itself is
        // local.
        QTest::addRow("started from SSH onto the local display")
            << false << ""
            << ":0" << true << "Xorg" << none << false << "suspicious";
        // A display served by a VNC server is "detected", while the virtual framebuffer in the
        // next row is only "suspicious".
        QTest::addRow("display served by VNC") << false << ""
                                               << ":1" << false << "Xtigervnc" << none << false << "detected";
        QTest::addRow("virtual framebuffer") << false << ""
                                             << ":99" << false << "Xvfb" << none << false << "suspicious";
        // A sharing server on an otherwise local display lowers the result to "suspicious", not
        // "detected".
        QTest::addRow("local screen shared by x11vnc")
            << false << ""
            << ":0" << false << "Xorg" << QStringList{"x11vnc"} << false << "suspicious";
        // Logind's remote flag outranks a local-looking display and Xorg.
        QTest::addRow("logind says remote") << false << ""
                                            << ":10" << false << "Xorg" << none << true << "detected";
    }
    // Copies every column into RemoteSessionFacts and checks the verdict only.
    void remoteSession()
    {
        QFETCH(bool, systemRemote);
        QFETCH(QString, sessionName);
        QFETCH(QString, display);
        QFETCH(bool, ssh);
        QFETCH(QString, displayServer);
        QFETCH(QStringList, sharing);
        QFETCH(bool, logindRemote);
        QFETCH(QString, verdict);
        RemoteSessionFacts facts;
        facts.systemSaysRemote = systemRemote;
        facts.sessionName = sessionName.toStdString();
        facts.display = display.toStdString();
        facts.sshEnvironment = ssh;
        facts.displayServer = displayServer.toStdString();
        for (const QString& server : sharing)
            facts.sharingServers.push_back(server.toStdString());
        facts.logindRemote = logindRemote;
        QCOMPARE(verdictOf(assessRemoteSession(facts)), verdict);
    }

    // Screens are given as "name x y w h", with added and removed counting changes seen during the
    // attempt.
    void screensAndClipboard_data()
    {
        QTest::addColumn<QStringList>("screens"); // "name x y w h"
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("evidence");
        QTest::addRow("laptop panel") << QStringList{"eDP-1 0 0 1920 1200"} << 0 << 0 << "clean"
                                      << "screens=1";
        QTest::addRow("panel and a monitor")
            << QStringList{"eDP-1 0 0 1920 1200", "HDMI-1 1920 0 2560 1440"} << 0 << 0 << "detected"
            << "screen=HDMI-1 2560x1440+1920+0";
        // Two outputs at the same origin and size count as one screen, so mirroring stays "clean"
        // with screens=1.
        QTest::addRow("mirrored to a projector")
            << QStringList{"eDP-1 0 0 1920 1080", "HDMI-1 0 0 1920 1080"} << 0 << 0 << "clean"
            << "screens=1";
        QTest::addRow("lid closed, one monitor") << QStringList{"DP-2 0 0 3840 2160"} << 0 << 0 << "clean"
                                                 << "screens=1";
        // An added screen gives "detected" even when one is also removed. A removal alone, in the
        // next row, is only "suspicious".
        QTest::addRow("monitor plugged in during the attempt")
            << QStringList{"eDP-1 0 0 1920 1200"} << 1 << 1 << "detected"
            << "added=1";
        QTest::addRow("monitor unplugged during the attempt")
            << QStringList{"eDP-1 0 0 1920 1200"} << 0 << 1 << "suspicious"
            << "removed=1";
        // An empty screen list is "clean", not an error.
        QTest::addRow("no screen at all") << QStringList{} << 0 << 0 << "clean"
                                          << "screens=0";
    }
    void screensAndClipboard()
    {
        QFETCH(QStringList, screens);
        QFETCH(int, added);
        QFETCH(int, removed);
        QFETCH(QString, verdict);
        QFETCH(QString, evidence);
        ScreenFacts facts;
        for (const QString& line : screens) {
            // Each line must have five space-separated parts; p[4] on a shorter line is out of
            // range.
            const QStringList p = line.split(QLatin1Char(' '));
            // Fields go in the order name, x, y, width, height, matching the evidence format "name
            // WxH+X+Y" in the "panel and a monitor" row.
            facts.screens.push_back({p[0].toStdString(), p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt()});
        }
        facts.added = added;
        facts.removed = removed;
        const CheckResult result = assessScreens(facts);
        QCOMPARE(verdictOf(result), verdict);
        QVERIFY2(evidenceOf(result).contains(evidence), qPrintable(evidenceOf(result).join(QLatin1String(" | "))));

        // The clipboard: counted, never read.
        QCOMPARE(verdictOf(assessClipboard({true, 0})), QStringLiteral("clean"));
        // Judging by the evidence, the first field reports whether the clipboard was cleared and
        // the second counts changes. Any change gives "detected", while a failed clear with no
        // changes gives "suspicious".
        QCOMPARE(verdictOf(assessClipboard({true, 3})), QStringLiteral("detected"));
        QCOMPARE(evidenceOf(assessClipboard({true, 3})), QStringList({"cleared=yes", "changes=3"}));
        QCOMPARE(verdictOf(assessClipboard({false, 0})), QStringLiteral("suspicious"));
    }

    // The firmware table as Windows hands it out, built as the firmware of a
    // real laptop and of a VirtualBox guest lay it out; then damaged.
    void smbios()
    {
        // The laptop table mixes three string fields per structure, a skipped structure type and a
        // structure without strings, so parsing must follow each structure's length and string set
        // exactly.
        SmbiosBuilder laptop;
        // Only referenced strings may appear in the output. Type 0 stores a third string with no
        // field pointing at it, so that string is absent from expected, and type 3's zero index
        // adds nothing.
        laptop.add(0, {"LENOVO", "N32ET75W (1.51 )", "07/13/2022"}, 2)
            .add(1, {"LENOVO", "20XWCTO1WW", "ThinkPad X1 Carbon Gen 9"}, 3)
            .add(4, {"U3E1", "GenuineIntel"}, 2) // a processor structure: skipped
            .add(2, {"LENOVO", "20XWCTO1WW"}, 2)
            .add(3, {}, 1); // a chassis without strings
        // Expected pairs follow table order: two from type 0, three from type 1, two from type 2,
        // giving 7 in all.
        const auto fields = parseSmbios(laptop.table());
        const std::vector<std::pair<std::string, std::string>> expected{{"bios_vendor", "LENOVO"},
                                                                        {"bios_version", "N32ET75W (1.51 )"},
                                                                        {"sys_vendor", "LENOVO"},
                                                                        {"product_name", "20XWCTO1WW"},
                                                                        {"product_version", "ThinkPad X1 Carbon Gen 9"},
                                                                        {"board_vendor", "LENOVO"},
                                                                        {"board_name", "20XWCTO1WW"}};
        QCOMPARE(fields, expected);
        VirtualMachineFacts facts;
        facts.firmware = fields;
        facts.firmwareReadable = true;
        // The same facts object is reused below, where only the firmware is replaced.
        QCOMPARE(assessVirtualMachine(facts).verdict, Verdict::Clean);

        SmbiosBuilder guest;
        // The guest table is built the same way, but its maker and product strings must turn the
        // verdict into "detected".
        guest.add(0, {"innotek GmbH", "VirtualBox"}, 2).add(1, {"innotek GmbH", "VirtualBox", "1.2"}, 3);
        facts.firmware = parseSmbios(guest.table());
        QCOMPARE(assessVirtualMachine(facts).verdict, Verdict::Detected);

        // Cut anywhere, the table gives what came before the cut and nothing else.
        const auto whole = laptop.table();
        // Every cut from 1 byte to size-1 bytes is tried. The result must be a prefix of expected,
        // never a wrong or extra pair.
        for (int cut = 1; cut < int(whole.size()); ++cut) {
            const auto part = parseSmbios(laptop.table(cut));
            QVERIFY(part.size() <= expected.size());
            QVERIFY(std::equal(part.begin(), part.end(), expected.begin()));
        }
        // A structure claiming a length beyond the table, and a string index out of range.
        std::vector<std::uint8_t> bad = whole;
        // Offset 9 is the length byte of the first structure (8 prefix bytes, then type). A length
        // of 255 runs past the table, and the test expects no fields at all.
        bad[9] = 0xff;
        QVERIFY(parseSmbios(bad).empty());
        bad = whole;
        // Offset 12 is the first string index of the type 0 structure, which holds three strings.
        // Index 9 points at none, so that field is dropped and bios_version becomes the first
        // pair.
        bad[12] = 9;
        QCOMPARE(parseSmbios(bad).front().first, std::string("bios_version"));
    }

    // Each row names a fixture tree and an environment, then pins both verdicts and the complete
    // evidence lists in order.
    void fixtureTrees_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("vmVerdict");
        QTest::addColumn<QStringList>("vmEvidence");
        QTest::addColumn<QString>("remoteVerdict");
        QTest::addColumn<QStringList>("remoteEvidence");

        QTest::addRow("real laptop at its console")
            << "laptop-thinkpad" << QStringList{"DISPLAY=:0", "XDG_SESSION_ID=2"} << "clean"
            << QStringList{"sys_vendor=LENOVO", "product_name=20XWCTO1WW"} << "clean"
            << QStringList{"logind_service=gdm-password", "display=:0", "x_server=Xorg"};
        QTest::addRow("real laptop, client started over SSH")
            << "laptop-thinkpad"
            << QStringList{"DISPLAY=localhost:10.0", "SSH_CONNECTION=192.0.2.9 51234 192.0.2.10 22"} << "clean"
            << QStringList{"sys_vendor=LENOVO", "product_name=20XWCTO1WW"} << "detected"
            << QStringList{"display=localhost:10.0", "ssh=1"};
        // A guest reached through xrdp must be found from logind session data, the display and a
        // running sharing server together.
        QTest::addRow("KVM guest reached through xrdp")
            << "kvm-guest" << QStringList{"DISPLAY=:10.0", "XDG_SESSION_ID=c3"} << "detected"
            << QStringList{"sys_vendor=QEMU", "chassis_vendor=QEMU", "device=pci:1af4 virtio", "cpu=hypervisor"}
            << "detected"
            << QStringList{"logind=remote", "logind_service=xrdp-sesman", "display=:10.0", "x_server=Xorg",
                           "sharing=xrdp"};
        QTest::addRow("VMware guest sharing its screen")
            << "vmware-guest" << QStringList{"DISPLAY=:0"} << "detected"
            << QStringList{"sys_vendor=VMware, Inc.", "product_name=VMware Virtual Platform", "device=pci:15ad VMware",
                           "cpu=hypervisor"}
            << "suspicious" << QStringList{"display=:0", "x_server=Xorg", "sharing=x11vnc"};
        // A container marker on real hardware is reported as evidence but leaves the verdict
        // "clean".
        QTest::addRow("container on a real laptop")
            << "container-on-laptop" << QStringList{} << "clean"
            << QStringList{"sys_vendor=Dell Inc.", "product_name=XPS 13 9310", "container=docker"} << "clean"
            << QStringList{};
        // With no firmware tables, virtio devices and the hypervisor CPU flag are enough for
        // "detected".
        QTest::addRow("this machine: a micro-VM without firmware tables")
            << "this-machine" << QStringList{} << "detected"
            << QStringList{"device=pci:1af4 virtio", "cpu=hypervisor", "firmware=unreadable", "container=docker"}
            << "clean" << QStringList{};
        // A missing tree gives "clean" for both checks. A session id containing path steps yields
        // no logind evidence, only the display line.
        QTest::addRow("nothing readable")
            << "no-such-machine" << QStringList{"DISPLAY=:0", "XDG_SESSION_ID=../../x"} << "clean"
            << QStringList{"firmware=unreadable"} << "clean" << QStringList{"display=:0"};
    }
    void fixtureTrees()
    {
        QFETCH(QString, machine);
        QFETCH(QStringList, environment);
        QFETCH(QString, vmVerdict);
        QFETCH(QStringList, vmEvidence);
        QFETCH(QString, remoteVerdict);
        QFETCH(QStringList, remoteEvidence);
        // The reader takes a root path and an environment map instead of the live /sys, /proc and
        // process environment, so every row is repeatable.
        const LinuxIntegrityReader reader(fixture(machine).toStdString(), environmentOf(environment));
        const CheckResult vm = assessVirtualMachine(reader.virtualMachineFacts());
        const CheckResult remote = assessRemoteSession(reader.remoteSessionFacts());
        QCOMPARE(verdictOf(vm), vmVerdict);
        // Unlike virtualMachine(), these comparisons pin the exact evidence list and its order.
        QCOMPARE(evidenceOf(vm), vmEvidence);
        QCOMPARE(verdictOf(remote), remoteVerdict);
        QCOMPARE(evidenceOf(remote), remoteEvidence);
    }

    // The reader on the live system agrees with what the system itself says.
    void liveSystem()
    {
        // Reads the live system, so the result depends on the host running the test; the test
        // fails where /proc/cpuinfo cannot be opened.
        QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
        QVERIFY(cpuinfo.open(QIODevice::ReadOnly));
        // The leading space makes the match start at a word boundary in the CPU flags line.
        const bool flagged = cpuinfo.readAll().contains(" hypervisor");
        const VirtualMachineFacts facts = LinuxIntegrityReader().virtualMachineFacts();
        QCOMPARE(facts.hypervisorBit, flagged);
        const CheckResult result = assessVirtualMachine(facts);
        if (flagged)
            QVERIFY(result.verdict != Verdict::Clean);
        // Any non-clean verdict must carry at least one evidence line.
        QVERIFY(!result.evidence.empty() || result.verdict == Verdict::Clean);
    }
};

// Generates main() with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestIntegrity)
#include "tst_integrity.moc"
