// The physical models: the stiff bar (grid size, first strike, trigger timing, boundary codes,
// Csound's barmodel on the same settings), the dripping water (silence after the decay time) and
// the plucked string (table length, pitch), with their refusals and hostile parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ModuleContext.hpp"
#include "Tonewright/Native/DSP/sp_bar.h"
#include "Tonewright/Native/DSP/sp_drip.h"
#include "Tonewright/Native/DSP/sp_pluck.h"
#include "tests/support/RenderGuard.hpp"

namespace physical_modules_test {

// Csound 6.18's barmodel (Debian's csound64 library), every ninth sample from sample 0 of the first
// 0.2 s: 44.1 kHz, ksmps 1, "barmodel 1, 1, 3, 0.0001, 0.25, 3, 0.2, 500, 0.05".
const float kCsoundBarmodel[] = {

    0, 0, 0.0001155826, 0.001341779, -0.005188776, -0.0006895133, 0.01515172, 0.01982245,
    0.0084728, -0.002973577, -0.02710739, -0.03549101, -0.04108459, -0.05751567, -0.07485617, -0.0777336,
    -0.07343196, -0.05709369, -0.05121739, -0.03792441, -0.03236766, -0.04230096, -0.04183571, -0.03759191,
    -0.04181266, -0.04224278, -0.04922967, -0.0457324, -0.02497557, 0.0008109416, 0.01037787, 0.01768576,
    0.02506351, 0.04271908, 0.06603912, 0.07638161, 0.09613163, 0.1208802, 0.1406906, 0.1694537,
    0.2040795, 0.2241813, 0.2445392, 0.2427538, 0.2391995, 0.2393889, 0.2464939, 0.2557791,
    0.2516386, 0.2489092, 0.2711956, 0.2885068, 0.3112485, 0.3290171, 0.3392319, 0.338851,
    0.3473831, 0.3511463, 0.3576187, 0.360263, 0.3551182, 0.3576281, 0.3744598, 0.3883796,
    0.3987703, 0.3983883, 0.3893404, 0.4021682, 0.4015774, 0.3919877, 0.3828224, 0.3783062,
    0.3838896, 0.3943538, 0.4053548, 0.4139915, 0.4093119, 0.4068941, 0.3900618, 0.3660041,
    0.3525669, 0.338746, 0.3074672, 0.2831126, 0.267712, 0.2619121, 0.2600746, 0.2546669,
    0.2347947, 0.2188789, 0.2114537, 0.2031539, 0.2140968, 0.2133535, 0.2101544, 0.213929,
    0.218561, 0.2302333, 0.2350381, 0.2250342, 0.2123727, 0.2114248, 0.2166921, 0.2166845,
    0.2109748, 0.222573, 0.2366176, 0.2594061, 0.2862368, 0.2932935, 0.3027632, 0.3175326,
    0.3243356, 0.3193263, 0.3157891, 0.3113337, 0.2975256, 0.295002, 0.291043, 0.3002295,
    0.32344, 0.3332759, 0.3366275, 0.3374247, 0.3351315, 0.3384731, 0.3497436, 0.3493296,
    0.3514642, 0.352645, 0.3724856, 0.3948596, 0.4202531, 0.4318712, 0.4227179, 0.4268949,
    0.4317367, 0.4298625, 0.4284195, 0.427899, 0.430488, 0.4418425, 0.4525769, 0.4472085,
    0.4414592, 0.4478612, 0.4502736, 0.4487075, 0.4453085, 0.433765, 0.4316363, 0.4338288,
    0.4200832, 0.4112207, 0.3950934, 0.375178, 0.3513748, 0.3298148, 0.3121347, 0.2955939,
    0.2953938, 0.2835289, 0.2699649, 0.2637116, 0.2617623, 0.2674663, 0.2802504, 0.2684408,
    0.245379, 0.2235131, 0.2041057, 0.1839679, 0.1580175, 0.1332595, 0.1045389, 0.09857134,
    0.1009482, 0.09257744, 0.08954748, 0.08237296, 0.06916958, 0.05633616, 0.02876992, -0.0007246678,
    -0.02168373, -0.02174166, -0.03111038, -0.03781834, -0.04580477, -0.05566494, -0.06076394, -0.05523314,
    -0.06772273, -0.07002406, -0.06990916, -0.06899037, -0.05806308, -0.05435398, -0.04447989, -0.03129883,
    -0.01357439, -0.005242372, -0.005308702, 0.005750557, 0.02537768, 0.04867264, 0.07292308, 0.07468482,
    0.07375427, 0.07897735, 0.08784603, 0.08796429, 0.08931769, 0.08379471, 0.07932468, 0.0826495,
    0.08800119, 0.0763447, 0.08374216, 0.09124553, 0.09416993, 0.1013281, 0.0939537, 0.08820867,
    0.09142451, 0.08625249, 0.07103763, 0.03980896, 0.01082668, -0.005936262, -0.00972624, -0.00754656,
    -0.008799962, -0.001603302, 0.01209268, 0.0171463, 0.0142058, 0.007412514, -0.003102517, -0.01067519,
    -0.0181649, -0.03483716, -0.0566809, -0.05532078, -0.05713885, -0.06245662, -0.06511146, -0.08218224,
    -0.09748893, -0.09573146, -0.1030976, -0.1026781, -0.1108358, -0.1191582, -0.1284785, -0.1423146,
    -0.1597657, -0.171984, -0.1795342, -0.1761587, -0.1753489, -0.1803379, -0.1906579, -0.1886551,
    -0.1799585, -0.1770775, -0.1915981, -0.2083817, -0.2132678, -0.2154769, -0.2113815, -0.2082483,
    -0.218787, -0.220283, -0.2119883, -0.2215398, -0.2167074, -0.2102169, -0.2033057, -0.1965186,
    -0.1987917, -0.2113096, -0.2228702, -0.237905, -0.2465428, -0.2556542, -0.2630458, -0.2635548,
    -0.2521155, -0.2389685, -0.2156889, -0.2001426, -0.190408, -0.1834256, -0.1780493, -0.1789396,
    -0.1804197, -0.1824323, -0.164896, -0.1501985, -0.1544311, -0.15287, -0.1497191, -0.1356378,
    -0.1075089, -0.09286225, -0.09134484, -0.08170133, -0.0703489, -0.06103256, -0.06152725, -0.07275394,
    -0.08507432, -0.09858375, -0.1157703, -0.1182785, -0.1241349, -0.1264954, -0.1279805, -0.1369913,
    -0.1556483, -0.1661187, -0.1907618, -0.2092039, -0.2292243, -0.2483142, -0.2670454, -0.2918148,
    -0.3102657, -0.3204727, -0.3403071, -0.3575312, -0.3596898, -0.3646497, -0.3708911, -0.3786458,
    -0.392357, -0.3969193, -0.3982742, -0.414428, -0.4391385, -0.4655456, -0.4705828, -0.4588309,
    -0.452815, -0.4520327, -0.442744, -0.4475634, -0.4385789, -0.4323301, -0.4327356, -0.4328601,
    -0.4375749, -0.4437438, -0.446114, -0.4418698, -0.4387123, -0.4383582, -0.4419172, -0.4328235,
    -0.41892, -0.4083311, -0.3886732, -0.3662556, -0.3510373, -0.341899, -0.3378696, -0.339868,
    -0.339885, -0.3466142, -0.3502086, -0.3421497, -0.3324691, -0.3089366, -0.3008093, -0.3017724,
    -0.2842352, -0.2678764, -0.2603722, -0.2633808, -0.2704464, -0.2775401, -0.2701235, -0.264403,
    -0.261963, -0.2640208, -0.2641542, -0.2604691, -0.2517429, -0.2316506, -0.2118933, -0.1993889,
    -0.2004774, -0.1925765, -0.1858089, -0.1797185, -0.1779359, -0.1812198, -0.1724785, -0.1635848,
    -0.1507465, -0.1274975, -0.1151811, -0.1013572, -0.08601021, -0.07967757, -0.07053356, -0.05130398,
    -0.04777565, -0.04904782, -0.04451012, -0.03569833, -0.03409222, -0.04174479, -0.05210369, -0.06221403,
    -0.05399599, -0.04486693, -0.0372064, -0.03695861, -0.03556966, -0.03658705, -0.0455275, -0.05216677,
    -0.06490976, -0.08375021, -0.1052457, -0.1207157, -0.1178849, -0.1021987, -0.1002287, -0.09699038,
    -0.09316389, -0.09010182, -0.07630226, -0.06884245, -0.07454575, -0.07721374, -0.07609283, -0.07599678,
    -0.07420354, -0.06090878, -0.05380953, -0.04554086, -0.02796313, -0.005697987, 0.0204563, 0.04099839,
    0.05285912, 0.05851491, 0.07334752, 0.08478296, 0.09347119, 0.09595223, 0.107282, 0.1167344,
    0.1387758, 0.1562202, 0.1709059, 0.1885163, 0.1960811, 0.1988047, 0.2172441, 0.2351625,
    0.2469334, 0.2514181, 0.2517354, 0.2503405, 0.257271, 0.260568, 0.2437561, 0.2295156,
    0.2262135, 0.2264123, 0.2320414, 0.2424223, 0.2391132, 0.2379438, 0.2308185, 0.2252254,
    0.2134567, 0.2005988, 0.1760026, 0.1552178, 0.1478198, 0.1465525, 0.1433665, 0.1428615,
    0.1342081, 0.13548, 0.1388319, 0.1337262, 0.1245475, 0.115804, 0.1020236, 0.08600904,
    0.07815085, 0.07818428, 0.07709399, 0.08351166, 0.08592276, 0.08771844, 0.1083815, 0.1241552,
    0.1238612, 0.1190091, 0.1107481, 0.1062958, 0.1097652, 0.1078862, 0.100157, 0.0956401,
    0.1006558, 0.1030157, 0.1124702, 0.1127022, 0.1025636, 0.09674909, 0.09867506, 0.1019962,
    0.1062976, 0.1015295, 0.09511156, 0.08745376, 0.08895512, 0.07998187, 0.06497979, 0.05519376,
    0.04593092, 0.03789785, 0.04610918, 0.04918769, 0.06126473, 0.07667823, 0.07932808, 0.07968158,
    0.08628276, 0.09221295, 0.09159897, 0.08906227, 0.08032142, 0.08196357, 0.09930005, 0.1156173,
    0.1269943, 0.1428217, 0.1567905, 0.1772688, 0.1943612, 0.2051993, 0.2041826, 0.204853,
    0.216058, 0.2316255, 0.2437678, 0.2616838, 0.2685743, 0.2917287, 0.3189765, 0.3346324,
    0.3415467, 0.3424204, 0.3349193, 0.3366235, 0.3371771, 0.3307109, 0.3305883, 0.3339997,
    0.3316224, 0.3323557, 0.3345102, 0.3338453, 0.3357984, 0.3311759, 0.316369, 0.306664,
    0.3045861, 0.3074938, 0.3019934, 0.2883422, 0.2774889, 0.2617166, 0.2577346, 0.2482596,
    0.2301765, 0.2146803, 0.2125009, 0.2121487, 0.2228504, 0.2245949, 0.2246963, 0.2359996,
    0.2457803, 0.2474301, 0.2444221, 0.2293599, 0.2199637, 0.2238985, 0.2278337, 0.2285559,
    0.2385165, 0.2470186, 0.2630456, 0.2780264, 0.2895768, 0.2971818, 0.2980278, 0.3022534,
    0.2976353, 0.2939476, 0.2991294, 0.3148498, 0.3205224, 0.3295241, 0.3286027, 0.3258526,
    0.3339807, 0.3339648, 0.3234825, 0.3080717, 0.2900335, 0.2846688, 0.286161, 0.2785356,
    0.2734559, 0.2738399, 0.270107, 0.2739887, 0.2654449, 0.2491435, 0.2382724, 0.2303789,
    0.222339, 0.2060573, 0.1906282, 0.1772879, 0.1718375, 0.163832, 0.1587113, 0.1433265,
    0.1226218, 0.1148492, 0.1042086, 0.09761551, 0.09821744, 0.1002876, 0.105167, 0.1136686,
    0.1094317, 0.1082796, 0.1040474, 0.09670562, 0.09115583, 0.06829525, 0.0485923, 0.04606578,
    0.05046741, 0.05688183, 0.05937813, 0.05693338, 0.05458972, 0.05720598, 0.05194198, 0.03843727,
    0.02317541, 0.01089362, 0.004326418, -0.01262333, -0.02825389, -0.03636994, -0.04598434, -0.05683993,
    -0.06527775, -0.09291167, -0.1158982, -0.1346582, -0.1508107, -0.1614054, -0.1806369, -0.1944881,
    -0.2043645, -0.2102963, -0.2087533, -0.2125279, -0.2237748, -0.2287044, -0.235643, -0.2532064,
    -0.2710848, -0.2808101, -0.2818233, -0.2759486, -0.2733224, -0.2774551, -0.2729954, -0.2633036,
    -0.2516702, -0.2447432, -0.2525217, -0.2474422, -0.2353299, -0.228804, -0.2117057, -0.1973092,
    -0.1793445, -0.1683667, -0.1655522, -0.1682377, -0.1748895, -0.1783937, -0.1719504, -0.1711929,
    -0.1698013, -0.1628493, -0.1566751, -0.1414975, -0.1232601, -0.1126134, -0.1186698, -0.1191505,
    -0.1199935, -0.1191001, -0.1208239, -0.1285299, -0.1312244, -0.1286989, -0.1352901, -0.1368326,
    -0.1477737, -0.1499015, -0.1448083, -0.1481388, -0.1619604, -0.1715685, -0.1741104, -0.1715195,
    -0.1726474, -0.1670072, -0.1611103, -0.1610391, -0.1568241, -0.1605282, -0.1664839, -0.1710676,
    -0.1735287, -0.185235, -0.1900812, -0.1866793, -0.1783713, -0.1612121, -0.1348785, -0.1225358,
    -0.1132818, -0.1131348, -0.1070246, -0.09235811, -0.08286411, -0.07966872, -0.07351698, -0.06607823,
    -0.05082324, -0.0406193, -0.03800589, -0.04288522, -0.04331354, -0.04228237, -0.05298363, -0.06092879,
    -0.0559401, -0.0514939, -0.04826368, -0.04604319, -0.04946877, -0.05427205, -0.05720166, -0.06293721,
    -0.07527664, -0.07950246, -0.08934809, -0.1082051, -0.1224074, -0.1336671, -0.1409884, -0.1421078,
    -0.1480719, -0.1515866, -0.1569357, -0.1617476, -0.1629394, -0.1555462, -0.1530052, -0.1570055,
    -0.1620651, -0.1577428, -0.1493401, -0.1281036, -0.1220167, -0.1298877, -0.1351145, -0.1377306,
    -0.1473977, -0.155634, -0.1594144, -0.1588595, -0.1535739, -0.1417856, -0.1333729, -0.1242878,
    -0.1130862, -0.1143994, -0.12107, -0.1259358, -0.1341679, -0.1441172, -0.151965, -0.158221,
    -0.1576509, -0.1592817, -0.1665415, -0.1814366, -0.1855202, -0.1949537, -0.1985331, -0.1967974,
    -0.2001097, -0.2085607, -0.2126626, -0.2230053, -0.2252837, -0.2215195, -0.2287522, -0.2476241,
    -0.2626418, -0.2684618, -0.2724901, -0.2803383, -0.2910348, -0.3099147, -0.3175842, -0.3207933,
    -0.3230602, -0.3207548, -0.3154651, -0.3147549, -0.318045, -0.3141447, -0.3144873, -0.3092634,
    -0.3050064, -0.3028561, -0.2916068, -0.2709752, -0.2637192, -0.2565663, -0.2504204, -0.2500082,
    -0.2438697, -0.2393478, -0.2389888, -0.2297645, -0.2155311, -0.1933529, -0.1721631, -0.1439764,
    -0.1308685, -0.1274666, -0.1285481, -0.1252156, -0.121843, -0.1202208, -0.1258147, -0.1391973,
    -0.1413206, -0.1397191, -0.1398601, -0.1385048, -0.1374409, -0.142812, -0.1382526, -0.1320918,
    -0.1271634, -0.1141396, -0.1138277, -0.1222468, -0.1213111, -0.1184551, -0.1128903, -0.1113001,
    -0.108527, -0.1044729, -0.08930887, -0.07777491, -0.07129669, -0.06593423, -0.05418362, -0.03809477,
    -0.02176878, -0.0002799023, 0.01464608, 0.02628592, 0.04028483, 0.05365124, 0.06356007, 0.07845052,
    0.08292616, 0.08478496, 0.1015069, 0.1163454, 0.1334486, 0.1477442, 0.1484052, 0.1457665,
    0.1471543, 0.1484137, 0.1546973, 0.1663385, 0.1739418, 0.1824568, 0.1944877, 0.2114921,
    0.2310256, 0.2372344, 0.2337451, 0.2282163, 0.2292759, 0.2331769, 0.2309798, 0.2213391,
    0.2184453, 0.2139473, 0.2154609, 0.2218654, 0.2166463, 0.2211031, 0.228618, 0.234721,
    0.243095, 0.2487277, 0.2387896, 0.229895, 0.2217687, 0.2112664, 0.2060636, 0.200271,
    0.1917584, 0.1894172, 0.1904068, 0.1946077, 0.2010673, 0.2029404, 0.2060708, 0.2090553,
    0.2105684, 0.2232393, 0.2341872, 0.2414541, 0.240645, 0.2300575, 0.2337446, 0.2392741,
    0.2404767, 0.240635, 0.2387325, 0.2391892, 0.2505295, 0.2566931, 0.2485797, 0.2390972,
    0.22649, 0.2165999, 0.2116861, 0.204852, 0.1922026, 0.1864013, 0.1793554, 0.1777206,
    0.1711213, 0.1558941, 0.1446121, 0.1270716,
};
constexpr int kCsoundStride = 9;

// Owns one bar and the context it runs in. The destructor body releases the bar before the member
// sp goes away, so the context outlives the bar. The result of init is kept in ok and not
// asserted, which lets the refusal tests build a bar that fails.
struct Bar {
    moduletest::SpContext sp;
    sp_bar* p = nullptr;
    int ok = 0;
    Bar(float stiffness, float loss) {
        sp_bar_create(&p);
        ok = sp_bar_init(sp, p, stiffness, loss);
    }
    ~Bar() { sp_bar_destroy(&p); }
    // Computes one sample. The trigger is passed by address, so the parameter itself serves as the
    // input buffer; the return code of sp_bar_compute is handed out only when the caller gives an
    // rc.
    float operator()(float trigger = 0.0f, int* rc = nullptr) {
        float y = 0.0f;
        const int r = sp_bar_compute(sp, p, &trigger, &y);
        if (rc != nullptr) *rc = r;
        return y;
    }
};

// n samples with triggers at the given samples (0-based).
std::vector<float> barRun(int n, const std::vector<int>& triggers, bool held = false) {
    Bar bar(3.0f, 0.0001f);
    // Strike and pickup share the middle of the bar, so the response is read where the blow lands.
    bar.p->strike_pos = 0.5f;
    bar.p->scan_freq = 0.0f; // the pickup rests at the middle, under the strike
    std::vector<float> out(static_cast<size_t>(n));
    // The bar and the output vector are made before this guard object exists, so the loop under it
    // allocates nothing of its own.
    const kxtest::RenderThread rendering;
    for (int i = 0; i < n; ++i) {
        // A held trigger is high from the first listed sample to the end, so that mode needs a
        // non-empty list. Otherwise the trigger is high for the listed samples alone; a list
        // holding just -1 matches no sample and leaves the run untriggered.
        const bool t = held ? i >= triggers[0] : std::count(triggers.begin(), triggers.end(), i) > 0;
        out[static_cast<size_t>(i)] = bar(t ? 1.0f : 0.0f);
    }
    return out;
}

// The normalised correlation: the means are removed and the result is divided by both spreads, so
// a constant offset or a different positive gain does not lower it. Both vectors must have the
// same length and must vary; a constant one gives zero over zero, a NaN that fails a greater-than
// check.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

// The lag of the highest autocorrelation between minLag and maxLag.
int period(const std::vector<float>& x, int minLag, int maxLag) {
    int best = minLag;
    // Starts below any sum these signals can give, so a lag wins even when its correlation is
    // negative.
    double bestValue = -1e300;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        double s = 0;
        // The sum has size - lag products and is not scaled for that, so longer lags get slightly
        // fewer terms: with 8820 samples, 8520 at lag 300 and 8320 at lag 500. The signal must be
        // longer than maxLag, or the longest lags sum to nothing.
        for (size_t i = 0; i + static_cast<size_t>(lag) < x.size(); ++i) s += x[i] * x[i + static_cast<size_t>(lag)];
        // The comparison is strict, so among equal sums the shortest lag is kept.
        if (s > bestValue) {
            bestValue = s;
            best = lag;
        }
    }
    return best;
}

// The same ownership as Bar, but the result of init is dropped: a test can judge this one only by
// its output and by the fields behind p.
struct Drip {
    moduletest::SpContext sp;
    sp_drip* p = nullptr;
    explicit Drip(float decay) {
        sp_drip_create(&p);
        sp_drip_init(sp, p, decay);
    }
    ~Drip() { sp_drip_destroy(&p); }
    float operator()(float trigger = 0.0f) {
        float y = 0.0f;
        sp_drip_compute(sp, p, &trigger, &y);
        return y;
    }
};

// Adds a sample rate to the pattern of Bar, because the table length depends on it. The context is
// built with that rate in the initialiser list, before sp_pluck_init reads it. The tests' own
// arithmetic counts on the default rate being 44100.
struct Pluck {
    moduletest::SpContext sp;
    sp_pluck* p = nullptr;
    int ok = 0;
    Pluck(float freq, int rate = moduletest::kModuleRate) : sp(rate) {
        sp_pluck_create(&p);
        ok = sp_pluck_init(sp, p, freq);
    }
    ~Pluck() { sp_pluck_destroy(&p); }
    float operator()(float trigger = 0.0f) {
        float y = 0.0f;
        sp_pluck_compute(sp, p, &trigger, &y);
        return y;
    }
};

} // namespace physical_modules_test

using namespace physical_modules_test;

TEST(BarModule, WorkedGridSizeAndTheStrikeOfItsFirstCompute) {
    Bar bar(3.0f, 0.0001f);
    ASSERT_EQ(bar.ok, 1);
    EXPECT_EQ(bar.p->N, 85);
    // Three rows of 85 + 5 = 90 floats, 1080 bytes in all, so a row is five cells longer than N.
    EXPECT_EQ(bar.p->w_aux.size, 3u * 90u * sizeof(float));
    // No trigger is given: the first compute after init strikes by itself, which the struck flag
    // then shows.
    bar();
    EXPECT_EQ(bar.p->struck, 1);
    // The grid just computed (now the previous one) holds the raised cosine alone.
    const float* g = bar.p->w1;
    for (int i = 0; i < 85; ++i) {
        const double x = std::fabs(i / 85.0 - 0.2);
        // The expected bump is the strike velocity over the sample rate, shaped by the raised
        // cosine around position 0.2. Point 17 sits at 17 / 85 = 0.2 and gets the full 500 / 44100
        // = 0.01134. The width of 0.05 reaches 4.25 points, so points 13 to 21 are raised and the
        // rest must be zero.
        const double expected = x <= 0.05 ? 500.0 / 44100.0 * 0.5 * (std::cos(M_PI * x / 0.05) + 1.0) : 0.0;
        // The grid's point 0 is stored in cell 2, behind two extra cells at the left edge.
        EXPECT_NEAR(g[i + 2], expected, 1e-6) << i;
    }
}

TEST(BarModule, TracksCsoundsBarmodelWithTheMetalBarDefaults) {
    Bar bar(3.0f, 0.0001f);
    // The only field set by hand; for the strike, the decay and the ends, the match relies on what
    // sp_bar_init stores.
    bar.p->scan_freq = 0.25f;
    std::vector<double> ours, theirs;
    const int n = static_cast<int>(sizeof kCsoundBarmodel / sizeof kCsoundBarmodel[0]);
    // Reserved ahead of the guarded block, so that push_back does not reallocate inside it.
    ours.reserve(static_cast<size_t>(n));
    {
        const kxtest::RenderThread rendering;
        for (int i = 0; i < n * kCsoundStride; ++i) {
            const float y = bar();
            if (i % kCsoundStride == 0) ours.push_back(y);
        }
    }
    for (float v : kCsoundBarmodel) theirs.push_back(v);
    // The check is on the shape of the wave and not on sample values: a gain or offset between the
    // two models passes, while a drift in pitch or phase pulls the figure down.
    EXPECT_GT(correlation(ours, theirs), 0.99);
}

// The scheme is linear: strikes add, so each output is the single-strike response summed over the
// samples that struck.
TEST(BarModule, ATriggerStrikesOnTheNextComputeAndAHeldOneEverySecondSample) {
    constexpr int n = 400;
    // The reference run: sample -1 never comes, so only the strike of the first compute is heard.
    const auto single = barRun(n, {-1});
    const auto expectStrikes = [&](const std::vector<float>& out, const std::vector<int>& strikes) {
        for (int i = 0; i < n; ++i) {
            double sum = 0;
            for (int s : strikes) {
                // A strike at sample s adds the reference shifted by s. Before s it has no effect
                // yet, and the index would be negative.
                if (i >= s) sum += single[static_cast<size_t>(i - s)];
            }
            ASSERT_NEAR(out[static_cast<size_t>(i)], sum, 5e-5 * (1.0 + std::fabs(sum))) << i; // float rounding over many strikes
        }
    };
    // The strike at 0 is the one from init. The trigger at 10 is only noted in that compute and
    // lands in the next, at 11.
    expectStrikes(barRun(n, {10}), {0, 11});
    std::vector<int> every;
    every.push_back(0);
    // Held from sample 20, the trigger strikes at 21, 23 and so on to 399, as if a compute that
    // strikes does not also take in the trigger. That is 190 strikes on top of the first one.
    for (int s = 21; s < n; s += 2) every.push_back(s);
    expectStrikes(barRun(n, {20}, true), every);
}

TEST(BarModule, BoundaryCodesOutsideZeroToThreeAreRefusedUntilMended) {
    // 3.6 is refused because it rounds to 4. NaN and 1e30 have no int value, and converting them
    // would be undefined in C++, so they must be caught while still floats.
    for (float bad : {4.0f, -1.0f, 3.6f, NAN, 1e30f}) {
        Bar bar(3.0f, 0.0001f);
        // The bar is sounding when the bad code arrives, so the zeros that follow come from the
        // refusal and not from a bar at rest.
        for (int i = 0; i < 100; ++i) bar();
        bar.p->right_end = bad;
        testing::internal::CaptureStderr();
        int rc = 1;
        float y = 1.0f;
        {
            const kxtest::RenderThread rendering;
            // Ten refused computes in a row, yet the captured text below must hold the message
            // once: it may not be repeated for each sample.
            for (int i = 0; i < 10; ++i) {
                y = bar(0.0f, &rc);
                ASSERT_EQ(rc, 0);
                ASSERT_EQ(y, 0.0f);
            }
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "sp_bar: Ends must be clamped(1), pivoting(2), or free(3)\n");
        // The bar must work again from the next compute, without another init.
        bar.p->right_end = 2.4f; // rounds to pivoting
        bar(0.0f, &rc);
        EXPECT_EQ(rc, 1);
    }
    // Zero counts as a valid code, beside the three the message names. Both ends take the same
    // code, and 4410 samples give an unstable edge 0.1 s to blow up.
    for (float code : {0.0f, 1.0f, 2.0f, 3.0f}) {
        Bar bar(3.0f, 0.0001f);
        bar.p->left_end = code;
        bar.p->right_end = code;
        int rc = 0;
        for (int i = 0; i < 4410; ++i) {
            ASSERT_TRUE(std::isfinite(bar(0.0f, &rc)));
            ASSERT_EQ(rc, 1);
        }
    }
}

TEST(BarModule, InitRefusesStiffnessAndLossWithoutAGrid) {
    const float cases[][2] = {{0.0f, 0.0f}, {NAN, 0.0001f}, {3.0f, NAN}, {INFINITY, 0.0f},
                              {3.0f, -0.5f}, {1e30f, 1e30f}};
    for (const auto& c : cases) {
        // The capture must begin before the bar is built, because the constructor runs sp_bar_init
        // and so prints the message.
        testing::internal::CaptureStderr();
        Bar bar(c[0], c[1]);
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
        EXPECT_EQ(bar.ok, 0) << c[0] << " " << c[1];
        int rc = 0;
        // After a failed init, a triggered compute must give plain silence and not reach for a
        // grid.
        EXPECT_EQ(bar(1.0f, &rc), 0.0f);
    }
    Bar soft(1e-9f, 0.0f); // a very fine grid is capped
    // Zero loss is accepted here, so in the table above it is not the loss of 0 alone that causes
    // the refusal.
    ASSERT_EQ(soft.ok, 1);
    EXPECT_EQ(soft.p->N, SP_BAR_MAX_GRID);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(std::isfinite(soft()));
}

TEST(BarModule, HostileFieldsKeepTheOutputFinite) {
    // Zero belongs in the list because some fields act as divisors: the raised cosine of the
    // strike divides by its width.
    for (float bad : {NAN, INFINITY, -1e30f, 0.0f}) {
        Bar bar(3.0f, 0.0001f);
        // The fields are spoiled after a good init, so the grid is valid and only their use during
        // compute is tested. The two end codes stay untouched, since a bad one would silence the
        // bar and hide the rest.
        bar.p->decay_time = bad;
        bar.p->stiffness = bad;
        bar.p->hf_loss = bad;
        bar.p->scan_freq = bad;
        bar.p->strike_width = bad;
        bar.p->strike_vel = bad;
        bar.p->strike_pos = bad;
        const kxtest::RenderThread rendering;
        // Striking again every 100 samples brings the bad strike fields back into play throughout
        // the run and not only at the first compute.
        for (int i = 0; i < 8820; ++i) ASSERT_TRUE(std::isfinite(bar(i % 100 == 0 ? 1.0f : 0.0f))) << i;
    }
}

TEST(DripModule, FallsSilentDecayTimeAfterInitOrItsLastTrigger) {
    Drip drip(0.25f);
    drip.p->damping = 2.0f; // the energy holds until the cut
    // 44100 * 0.25 = 11025 samples, a whole number, so the cut can be checked to the exact sample.
    const int cut = static_cast<int>(44100 * 0.25f);
    const kxtest::RenderThread rendering;
    // The first round is timed from init and the second from a trigger. The second begins in the
    // silence left by the first, so it also shows that a trigger brings the sound back.
    for (int round = 0; round < 2; ++round) {
        double before = 0, after = 0;
        // Counting from 1 makes i the number of computes since the start of the round: the energy
        // is above zero through compute 11024 and is zero from 11025 on.
        for (int i = 1; i <= cut + 40000; ++i) {
            const float y = drip(round == 1 && i == 1 ? 1.0f : 0.0f);
            if (round == 1 && i == 1) drip.p->damping = 2.0f; // the trigger restored the defaults
            if (i < cut) {
                ASSERT_GT(drip.p->energy, 0.0f) << i;
            } else {
                ASSERT_EQ(drip.p->energy, 0.0f) << i;
            }
            // The level before the cut is the peak of the last 3999 samples. The level after it is
            // taken from the final 10000, once 30000 samples, about 0.7 s, have passed, so that
            // whatever still rings without energy can die away.
            if (i > cut - 4000 && i < cut) before = std::max(before, static_cast<double>(std::fabs(y)));
            if (i > cut + 30000) after = std::max(after, static_cast<double>(std::fabs(y)));
        }
        // Without this floor the ratio below would mean little, since a voice that was already
        // silent has nothing to fall from.
        EXPECT_GT(before, 1e-3);
        EXPECT_LT(after, before * 1e-6);
    }
}

TEST(DripModule, HostileParametersNeverReachTheOutputAsNaN) {
    for (float bad : {NAN, INFINITY, 1e30f, -1e30f}) {
        // The bad value is also the decay time given to init, and init's result is not looked at:
        // whether it accepts or refuses, the output must stay finite.
        Drip drip(bad);
        drip.p->intensity = bad;
        drip.p->damping = bad;
        drip.p->energy_return = bad;
        drip.p->freq0 = bad;
        drip.p->freq1 = bad;
        drip.p->freq2 = bad;
        // A bad decay time could end the first voice early and leave its other fields hardly used.
        // This one has a sound decay of 1 s, the length of the loop below, so its bad damping,
        // energy return and level meet a live voice.
        Drip loud(1.0f);
        loud.p->damping = bad;
        loud.p->energy_return = bad;
        loud.p->amp = bad;
        const kxtest::RenderThread rendering;
        for (int i = 0; i < 44100; ++i) ASSERT_TRUE(std::isfinite(drip())) << i;
        for (int i = 0; i < 44100; ++i) ASSERT_TRUE(std::isfinite(loud())) << i;
    }
}

TEST(PluckModule, TableLengthFollowsTheFrequencyWithSixtyFourEntriesAtLeast) {
    struct Case {
        float freq;
        int rate;
        int entries;
    };
    // The length is the rate over the frequency, cut to a whole number and raised to 64 if
    // smaller: 44100 / 110 = 400.9 gives 400, while 1000 Hz (44.1) and 200 Hz at 8000 (40) both
    // give 64. The second case lands on 64 exactly, where the limit begins.
    for (const Case& c : {Case{110.0f, 44100, 400}, Case{44100.0f / 64.0f, 44100, 64}, Case{1000.0f, 44100, 64},
                          Case{200.0f, 8000, 64}, Case{20.0f, 48000, 2400}}) {
        Pluck pluck(c.freq, c.rate);
        ASSERT_EQ(pluck.ok, 1);
        EXPECT_EQ(pluck.p->N, c.entries) << c.freq;
        // The buffer holds one entry more than N: 401 floats, 1604 bytes, for the 400 of the first
        // case.
        EXPECT_EQ(pluck.p->buf.size, (c.entries + 1u) * sizeof(float));
    }
}

TEST(PluckModule, SilentUntilPluckedThenSoundsAtAboutItsFrequency) {
    Pluck pluck(110.0f);
    std::vector<float> out(8820);
    {
        const kxtest::RenderThread rendering;
        // Unlike the bar, the string does not sound by itself after init: its output must be
        // exactly zero until the first trigger.
        for (int i = 0; i < 100; ++i) ASSERT_EQ(pluck(), 0.0f);
        for (size_t i = 0; i < out.size(); ++i) out[i] = pluck(i == 0 ? 1.0f : 0.0f);
    }
    // The search brackets the expected period of 400.9 samples and leaves out half and twice that,
    // about 200 and 802, where a periodic wave could also score high.
    const int lag = period(out, 300, 500);
    // A tolerance of 1 Hz accepts lags from 398 to 404; whole lags cannot hit 110 Hz exactly, as
    // 44100 / 401 is 109.98.
    EXPECT_NEAR(44100.0 / lag, 110.0, 1.0);
    double peak = 0;
    for (float y : out) peak = std::max(peak, static_cast<double>(std::fabs(y)));
    // The two bounds together reject a pluck that is barely audible as well as one that overshoots
    // half of full scale.
    EXPECT_GT(peak, 0.2);
    EXPECT_LE(peak, 0.5);
}

TEST(PluckModule, InitRefusesAFrequencyWithoutALengthAndHostileFrequenciesStayInTheTable) {
    // None of these gives a usable length: the rate over 0 is infinite, over -5 negative, over NaN
    // undefined, and over infinity zero.
    for (float bad : {0.0f, -5.0f, NAN, INFINITY}) {
        testing::internal::CaptureStderr();
        Pluck pluck(bad);
        EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
        EXPECT_EQ(pluck.ok, 0);
        EXPECT_EQ(pluck(1.0f), 0.0f);
    }
    // 44100 / 1e-6 would ask for about 4.4e10 entries; the length is capped at 4194304, or 2 to
    // the power 22, and init still succeeds.
    Pluck low(1e-6f);
    ASSERT_EQ(low.ok, 1);
    EXPECT_EQ(low.p->N, 4194304);
    for (float bad : {NAN, INFINITY, 1e30f, -1e30f}) {
        Pluck pluck(220.0f);
        // Changed after a good init, so the table is already fixed for 220 Hz, 200 entries. A bad
        // frequency can then affect only how the table is read, and the trigger on the first
        // sample plucks with the bad level too.
        pluck.p->freq = bad;
        pluck.p->amp = bad;
        const kxtest::RenderThread rendering;
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(std::isfinite(pluck(i == 0 ? 1.0f : 0.0f)));
    }
}
