/*
 * Computes the colour of a single pixel of a named texture from its position alone and fills whole
 * RGB images by doing so for every pixel. A table ties each file name and size to a painter.
 * paintTexturePixel turns integer coordinates into a Pixel, paint dispatches on the table entry,
 * the chosen painter layers noise, cell patterns and grain into a Color, and toByte clamps the
 * result. Nothing is kept between pixels, so they can be painted in any order and the same
 * position gives the same bytes. Painters rely on fixed seeds and salts, and changing one changes
 * the picture.
 */
#include "tools/showgen/textures.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "tools/showgen/synth.h"

namespace showgen {

namespace {

struct Color {
    double r, g, b;
};

Color operator*(Color c, double k) { return {c.r * k, c.g * k, c.b * k}; }
Color blend(Color a, Color b, double t) { return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)}; }

// Where a pixel lies: u, v in tile units, x, y in pixels. Painters take any
// coordinates, also beyond the tile, and repeat with the tile's period.
struct Pixel {
    double u, v;
    int x, y, width, height;
};

// Per-pixel grain in [-1, 1]: the finest detail, periodic by construction.
double grain(const Pixel& p, uint32_t seed) {
    // The position is wrapped before it is hashed, so x = -1 gets the value of the last column and
    // the seam doesn't show. The largest 32-bit value is 4294967295, so a hash of 0 maps to -1 and
    // the largest hash to 1.
    return (double)hash3(wrapIndex(p.x, p.width), wrapIndex(p.y, p.height), seed) * (2.0 / 4294967295.0) - 1.0;
}

// Grain smoothed over a pixel's neighbours, for surfaces finer than noise but softer than single pixels.
double softGrain(const Pixel& p, uint32_t seed) {
    // The centre counts 4 and its eight neighbours 1 each, 12 in total, which is why the sum is
    // divided by 12 times the largest hash before it is stretched to [-1, 1]. Each neighbour is
    // wrapped by itself, so a pixel on the left edge averages in the right column.
    double sum = 0.0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            sum += (double)hash3(wrapIndex(p.x + dx, p.width), wrapIndex(p.y + dy, p.height), seed) *
                   ((dx == 0 && dy == 0) ? 4.0 : 1.0);
    return sum / (12.0 * 4294967295.0) * 2.0 - 1.0;
}

// Draws a number in [0, 1] that stays the same for a given id. The salt separates several draws
// for the same cell: dirtGround takes size, presence and tint with salts 2, 3 and 4. Sharing one
// salt would tie those properties together, so that, for example, size would decide colour.
double cellRandom(uint32_t id, uint32_t salt) { return (double)hash3((int32_t)id, (int32_t)salt, 77u) / 4294967295.0; }

// Distance in tile units between two points, the shorter way round the tile.
double wrappedDistance(double du, double dv) {
    // Subtracting the nearest whole number leaves at most half a tile on each axis: du = 0.9
    // becomes 0.9 - 1 = -0.1, thus 0.1.
    du = std::fabs(du - std::floor(du + 0.5));
    dv = std::fabs(dv - std::floor(dv + 0.5));
    return std::sqrt(du * du + dv * dv);
}

// ---- materials -------------------------------------------------------------

Color concrete(const Pixel& p) {
    double blotch = tiledFbm(p.u, p.v, 4, 5, 0.55, 11) - 0.5;
    double fine = tiledFbm(p.u, p.v, 64, 2, 0.5, 12) - 0.5;
    Color base = Color{0.60, 0.60, 0.58} * (1.0 + 0.22 * blotch + 0.10 * fine + 0.05 * grain(p, 13));
    double nearest, second;
    uint32_t id;
    tiledCells(p.u, p.v, 56, 14, &nearest, &second, &id);
    // The stone is mixed in at 60 %, so the blotches and grain of the base still show through it.
    // This test must come before the next tiledCells call, which overwrites nearest with distances
    // on another lattice. The pores are applied last and therefore darken stones too.
    if (nearest < 0.16) base = blend(base, Color{0.50, 0.49, 0.46} * (0.85 + 0.3 * cellRandom(id, 1)), 0.6);
    tiledCells(p.u, p.v, 90, 15, &nearest, nullptr, nullptr);
    if (nearest < 0.07) base = base * 0.55;  // air pores
    return base;
}

Color dirtGround(const Pixel& p) {
    double patches = tiledFbm(p.u, p.v, 3, 5, 0.55, 21);
    double detail = tiledFbm(p.u, p.v, 24, 3, 0.5, 22) - 0.5;
    Color dry{0.50, 0.39, 0.27}, damp{0.36, 0.27, 0.19};
    Color base = blend(dry, damp, smoothStep(0.45, 0.70, patches)) * (1.0 + 0.25 * detail + 0.07 * grain(p, 23));
    double nearest, second;
    uint32_t id;
    tiledCells(p.u, p.v, 36, 24, &nearest, &second, &id);
    // The pebble's radius varies from 0.22 to 0.34 by cell, and about 55 % of the cells carry one.
    double pebble = 0.22 + 0.12 * cellRandom(id, 2);
    if (cellRandom(id, 3) < 0.55 && nearest < pebble) {
        double rim = nearest / pebble;  // 0 at the centre, 1 at the edge
        Color stone = blend(Color{0.55, 0.50, 0.44}, Color{0.40, 0.36, 0.32}, cellRandom(id, 4));
        // Shading falls with the square of rim, from 1.15 at the centre to 0.70 at the edge; rim =
        // 0.5 gives 1.0375. From rim 0.8 outwards the stone fades into the ground and has vanished
        // at 1, exactly where the enclosing test stops, so no hard outline appears.
        base = blend(stone * (1.15 - 0.45 * rim * rim), base, smoothStep(0.8, 1.0, rim));
    }
    return base;
}

Color granite(const Pixel& p) {
    double nearest;
    uint32_t id;
    tiledCells(p.u, p.v, 110, 31, &nearest, nullptr, &id);
    // One draw picks the mineral through cumulative limits, giving shares of about 35, 27, 18 and
    // 20 %. A pick of 0.70 fails the first two tests and takes the third colour. To change a
    // share, move its limit and remember that the following one shifts as well.
    double pick = cellRandom(id, 5);
    Color crystal = pick < 0.35 ? Color{0.66, 0.56, 0.52}    // feldspar
                    : pick < 0.62 ? Color{0.78, 0.78, 0.76}  // quartz
                    : pick < 0.80 ? Color{0.16, 0.16, 0.17}  // mica
                                  : Color{0.52, 0.52, 0.53};
    double shade = tiledFbm(p.u, p.v, 4, 4, 0.5, 32) - 0.5;
    Color base = crystal * (1.0 + 0.25 * shade + 0.05 * grain(p, 33));
    // Hairline cracks along the ridges of a noise field.
    double ridge = std::fabs(tiledFbm(p.u, p.v, 5, 4, 0.5, 34) - 0.5);
    // The ridge value is zero where the noise crosses 0.5, which traces thin winding lines. The
    // factor climbs from 0.55 there to 1.0 at 0.012, so a crack blends into the stone without a
    // step; ridge = 0.006 gives 0.775.
    if (ridge < 0.012) base = base * (0.55 + 0.45 * ridge / 0.012);
    return base;
}

Color road(const Pixel& p) {
    double wear = tiledFbm(p.u, p.v, 6, 4, 0.5, 41) - 0.5;
    Color asphalt = Color{0.23, 0.23, 0.24} * (1.0 + 0.18 * wear + 0.16 * grain(p, 42));
    double nearest;
    uint32_t id;
    tiledCells(p.u, p.v, 150, 43, &nearest, nullptr, &id);
    if (nearest < 0.25) asphalt = asphalt * (0.8 + 0.6 * cellRandom(id, 6));  // aggregate stones
    // u runs across the road, v along it: edge lines and a dashed centre line.
    auto across = [&](double centre) { return std::fabs(fract(p.u - centre + 0.5) - 0.5); };
    bool paint = across(0.0775) < 0.0175 || across(0.9225) < 0.0175 ||
                 (across(0.5) < 0.015 && fract(p.v * 2.0) < 0.5);
    // Shoulders, at the tile's side edges, worn lighter by traffic.
    double shoulder = 1.0 - smoothStep(0.0, 0.05, across(0.0));
    // The shoulder colour has weight 0.6 at the tile's side and none from 0.05 inwards, so it ends
    // before the edge line starts at 0.06.
    asphalt = blend(asphalt, Color{0.36, 0.35, 0.33} * (1.0 + 0.1 * grain(p, 44)), 0.6 * shoulder);
    if (paint) {
        double flake = tiledFbm(p.u, p.v, 40, 3, 0.5, 45);
        Color white = Color{0.88, 0.88, 0.84} * (1.0 + 0.05 * grain(p, 46));
        // Where the flake noise is 0.34 or less, only 30 % of the paint remains and the asphalt
        // shows through.
        asphalt = blend(asphalt, white, flake > 0.34 ? 0.95 : 0.3);
    }
    return asphalt;
}

Color target(const Pixel& p) {
    double r = wrappedDistance(p.u - 0.5, p.v - 0.5);
    Color white = Color{0.93, 0.93, 0.90}, red{0.80, 0.08, 0.07};
    Color c = white;
    if (r < 0.45) {
        // Rings are 0.075 wide, so the radius of 0.45 holds six, numbered 0 to 5, with even ones
        // red. For example r = 0.2 gives 2.67, ring 2, red. Ring 5 is white like the background,
        // so the outermost visible red ends at 0.375.
        int ring = (int)(r / 0.075);
        c = (ring % 2 == 0) ? red : white;
        // Anti-aliased ring edges.
        double edge = std::fabs(fract(r / 0.075 + 0.5) - 0.5) * 0.075 * p.width;
        // Here edge is the distance in pixels to the nearest multiple of the ring width. On a
        // border between two rings both colours count half, and one pixel away the ring's own
        // colour is pure. The centre is such a multiple too, so without the ring > 0 test the
        // middle of the red disc would be mixed with white.
        if (edge < 1.0 && ring > 0) c = blend((ring % 2 == 0) ? white : red, c, 0.5 + 0.5 * edge);
    }
    return c * (1.0 + 0.04 * grain(p, 51) + 0.08 * (tiledFbm(p.u, p.v, 8, 3, 0.5, 52) - 0.5));
}

Color checkpoint(const Pixel& p) {
    // std::floor is needed because a plain cast rounds towards zero and would merge the squares on
    // both sides of 0. At u = -0.01 it gives column -1, which has the same parity as column 7. The
    // count of 8 must stay even, or two equal squares would meet at the seam.
    int cx = (int)std::floor(p.u * 8.0), cy = (int)std::floor(p.v * 8.0);
    Color c = (wrapIndex(cx + cy, 2) == 0) ? Color{0.92, 0.92, 0.92} : Color{0.07, 0.07, 0.08};
    return c * (1.0 + 0.05 * grain(p, 61));
}

Color trigger(const Pixel& p) {
    // Diagonal hazard stripes: (u + v) moves by whole stripes when either wraps.
    bool yellow = fract((p.u + p.v) * 6.0) < 0.5;
    Color c = yellow ? Color{0.95, 0.78, 0.08} : Color{0.08, 0.08, 0.08};
    double scuff = tiledFbm(p.u, p.v, 10, 4, 0.5, 71);
    if (scuff > 0.68) c = blend(c, Color{0.45, 0.43, 0.40}, 0.5);
    return c * (1.0 + 0.05 * grain(p, 72));
}

Color tyreTread(const Pixel& p) {
    Color rubber = Color{0.09, 0.09, 0.10} * (1.0 + 0.25 * grain(p, 81) + 0.3 * (tiledFbm(p.u, p.v, 16, 2, 0.5, 82) - 0.5));
    // The grooves sit at fixed u values, so u has to be brought into 0..1 first for positions
    // beyond the tile.
    double u = fract(p.u);
    // Circumferential grooves at fixed places across the tread, chevron blocks between them.
    double groove = 0.0;
    for (double g : {0.22, 0.5, 0.78}) groove = std::max(groove, 1.0 - smoothStep(0.012, 0.022, std::fabs(u - g)));
    // Using the distance from the middle bends each cut into a V. It is 0.5 at both sides, so the
    // pattern meets itself across the u seam, and the whole number 12 does the same for v.
    double chevron = fract(p.v * 12.0 + std::fabs(u - 0.5) * 1.6);
    groove = std::max(groove, 1.0 - smoothStep(0.06, 0.10, std::fabs(chevron - 0.5)));
    // Grooves are combined with max, so crossings get no deeper than a single groove. A full
    // groove leaves 35 % of the rubber's brightness; on the shoulders the factor 0.3 leaves about
    // 80 %.
    if (u < 0.08 || u > 0.92) groove *= 0.3;  // shoulders carry only shallow sipes
    return rubber * (1.0 - 0.65 * groove);
}

Color plastic(const Pixel& p, Color base, uint32_t seed) {
    // Fine moulding stipple and faint flow marks.
    double stipple = softGrain(p, seed);
    // Uses seed for the stipple and seed + 1 for the flow. Both scale the three channels alike, so
    // the caller's base colour decides the hue.
    double flow = tiledFbm(p.u, p.v, 3, 3, 0.5, seed + 1) - 0.5;
    return base * (1.0 + 0.05 * stipple + 0.08 * flow);
}

Color wood(const Pixel& p) {
    const int planks = 4;
    // The plank index stays unwrapped for computing local, and only the copy in pid is wrapped for
    // the random draws. At v = -0.1 the scaled value is -0.4, so plank is -1, local is 0.6 and pid
    // is 3, the same board as at v = 0.9. Taking local from the wrapped index would leave 0..1.
    int plank = (int)std::floor(p.v * planks);
    double local = p.v * planks - plank;  // 0..1 across the plank
    uint32_t pid = (uint32_t)wrapIndex(plank, planks);
    double endJoint = cellRandom(pid, 9);
    Color tint = blend(Color{0.62, 0.42, 0.24}, Color{0.50, 0.32, 0.17}, cellRandom(pid, 10));
    // Growth rings seen along the board: bands across v, bent by noise.
    double bend = tiledFbm(p.u, p.v, 3, 4 * planks, 3, 0.5, 90 + pid) - 0.5;
    double rings = fract((local + 0.9 * bend) * (5.0 + 3.0 * cellRandom(pid, 11)));
    // The dark band rises slowly from 0.55 to 0.9 and falls back quickly to zero at 1, so there is
    // no jump where fract starts over.
    double late = smoothStep(0.55, 0.9, rings) * (1.0 - smoothStep(0.9, 1.0, rings));
    double fibre = tiledFbm(p.u, p.v, 2, 128, 2, 0.5, 91) - 0.5;
    Color c = tint * (1.0 - 0.28 * late + 0.15 * fibre + 0.03 * grain(p, 92));
    // Seams between the planks and one butt joint per plank.
    double seam = std::min(local, 1.0 - local) * p.height / planks;
    double joint = std::fabs(fract(p.u - endJoint + 0.5) - 0.5) * p.width;
    // Both distances are in pixels: a plank is 128 pixels high in a 512 pixel tile. The seam
    // darkens 1.2 pixels on each side of a plank border, the joint 1 pixel on each side of its
    // line.
    if (seam < 1.2 || joint < 1.0) c = c * 0.45;
    return c;
}

Color brushedMetal(const Pixel& p) {
    double streaks = tiledFbm(p.u, p.v, 3, 200, 3, 0.6, 101) - 0.5;
    // The hash leaves out x, so a whole pixel row shares one brightness, like a continuous brush
    // line.
    double rows = (double)hash3(0, wrapIndex(p.y, p.height), 102) / 4294967295.0 - 0.5;
    double mottle = tiledFbm(p.u, p.v, 3, 4, 0.5, 103) - 0.5;
    return Color{0.63, 0.64, 0.66} * (1.0 + 0.22 * streaks + 0.06 * rows + 0.08 * mottle + 0.02 * grain(p, 104));
}

Color treadPlate(const Pixel& p) {
    const int cells = 16;
    double x = p.u * cells, y = p.v * cells;
    int cx = (int)std::floor(x), cy = (int)std::floor(y);
    // Measured from the cell's centre, in -0.5..0.5. The sum and the difference of fx and fy are
    // then coordinates along the two diagonals, and swapping them turns the lozenge by 90 degrees.
    // The limits 0.62 and 0.16 reach about 0.32 of a cell sideways, so a lozenge never touches its
    // cell border.
    double fx = x - cx - 0.5, fy = y - cy - 0.5;
    // Raised lozenges, alternately turned, as on steel floor plate.
    bool turn = wrapIndex(cx + cy, 2) == 0;
    double a = turn ? (fx + fy) : (fx - fy), b = turn ? (fx - fy) : (fx + fy);
    double lozenge = (a / 0.62) * (a / 0.62) + (b / 0.16) * (b / 0.16);
    Color steel = Color{0.42, 0.43, 0.45} * (1.0 + 0.12 * (tiledFbm(p.u, p.v, 6, 4, 0.5, 111) - 0.5) + 0.03 * grain(p, 112));
    if (lozenge < 1.0) {
        // At fx = fy = -0.2 the light is 1.36, at +0.2 it is 0.64. The 0.3 added on the next line
        // keeps the raised metal brighter than the same slope would be without it.
        double light = 1.0 + 0.9 * (-fx - fy);  // lit from the top left
        steel = steel * (light * (1.0 - 0.25 * lozenge) + 0.3);
    }
    double rust = tiledFbm(p.u, p.v, 5, 5, 0.55, 113);
    if (rust > 0.68) steel = blend(steel, Color{0.45, 0.26, 0.13} * (0.8 + 0.4 * grain(p, 114)), 0.7 * smoothStep(0.68, 0.76, rust));
    return steel;
}

Color circuitBoard(const Pixel& p) {
    const int grid = 24;
    Color board = Color{0.05, 0.33, 0.12} * (1.0 + 0.06 * softGrain(p, 121));
    // Glass-fibre weave under the solder mask.
    double weave = sinTurns(p.u * 128.0) * sinTurns(p.v * 128.0);
    board = board * (1.0 + 0.04 * weave);
    double gx = p.u * grid, gy = p.v * grid;
    int ix = (int)std::floor(gx), iy = (int)std::floor(gy);
    double fx = gx - ix, fy = gy - iy;
    // Wrapping has to wait until fx and fy are taken, since they need the original cell index; the
    // hashes below need the wrapped one.
    ix = wrapIndex(ix, grid);
    iy = wrapIndex(iy, grid);
    const double halfTrace = 0.12;
    Color trace{0.20, 0.62, 0.26};
    // Each grid node may run a trace east and south; tracks meet at the nodes.
    uint32_t here = hash3(ix, iy, 122);
    // Each link is stored once, in the node at its west or north end: bits 0-1 for east, bits 2-3
    // for south, and the link exists when they are zero, one time in four. This cell reads its
    // western and northern links from the neighbours' hashes, so the two halves of a track agree
    // at the cell border.
    uint32_t west = hash3(wrapIndex(ix - 1, grid), iy, 122);
    uint32_t north = hash3(ix, wrapIndex(iy - 1, grid), 122);
    bool east = (here & 3) == 0, south = ((here >> 2) & 3) == 0;
    bool fromWest = (west & 3) == 0, fromNorth = ((north >> 2) & 3) == 0;
    Color c = board;
    double dy = std::fabs(fy - 0.5), dx = std::fabs(fx - 0.5);
    if ((east && fx >= 0.5 && dy < halfTrace) || (fromWest && fx < 0.5 && dy < halfTrace) ||
        (south && fy >= 0.5 && dx < halfTrace) || (fromNorth && fy < 0.5 && dx < halfTrace))
        c = trace;
    bool node = east || south || fromWest || fromNorth;
    double r = std::sqrt(dx * dx + dy * dy);
    // Bits 4-6 give one node in eight a via, but only where a track arrives. Bits 7-10 give one
    // cell in sixteen a pad whether or not it has a track. Each feature reads its own bits so the
    // choices stay independent, and later ones cover earlier ones.
    if (node && ((here >> 4) & 7) == 0 && r < 0.28) c = r < 0.12 ? Color{0.12, 0.10, 0.08} : Color{0.82, 0.68, 0.32};  // via
    if (((here >> 7) & 15) == 0 && dx < 0.3 && dy < 0.3) c = Color{0.85, 0.72, 0.35};  // pad
    // Chips: black packages with tinned pins on a coarser grid.
    const int chipGrid = 4;
    int kx = (int)std::floor(p.u * chipGrid), ky = (int)std::floor(p.v * chipGrid);
    double lx = p.u * chipGrid - kx, ly = p.v * chipGrid - ky;
    uint32_t chip = hash3(wrapIndex(kx, chipGrid), wrapIndex(ky, chipGrid), 123);
    if ((chip & 3) == 0) {
        // Two bits each choose among four sizes: w from 0.14 to 0.28 and h from 0.08 to 0.18 of a
        // chip cell. The outline reaches at most about 0.33 by 0.28 from the centre, below the 0.5
        // where the next cell begins. Larger parts would be cut off there.
        double w = 0.14 + 0.14 * ((chip >> 2) & 3) / 3.0, h = 0.08 + 0.1 * ((chip >> 4) & 3) / 3.0;
        double ox = std::fabs(lx - 0.5), oy = std::fabs(ly - 0.5);
        if (ox < w && oy < h) c = Color{0.08, 0.08, 0.09} * (1.0 + 0.1 * softGrain(p, 124));
        else if (ox < w - 0.02 && oy < h + 0.06 && fract((lx - 0.5 + w) * 40.0) < 0.5) c = Color{0.75, 0.75, 0.72};
        // Silkscreen outline around the part.
        double outline = std::max(ox - (w + 0.04), oy - (h + 0.09));
        // The larger of the two signed distances is zero exactly on the rectangle's border, so a
        // narrow band around zero draws all four sides.
        if (std::fabs(outline) < 0.006) c = Color{0.90, 0.92, 0.88};
    }
    return c;
}

Color paintedPanel(const Pixel& p) {
    double orange = softGrain(p, 131);
    return Color{0.56, 0.62, 0.68} * (1.0 + 0.04 * orange + 0.05 * (tiledFbm(p.u, p.v, 3, 3, 0.5, 132) - 0.5));
}

Color tintedGlass(const Pixel& p) {
    double sheen = tiledFbm(p.u, p.v, 2, 3, 0.5, 141);
    return Color{0.14, 0.18, 0.24} * (1.0 + 0.5 * smoothStep(0.45, 0.8, sheen) + 0.02 * grain(p, 142));
}

// ---- terrain tiles ---------------------------------------------------------

Color grass(const Pixel& p, Color lush, Color dry, uint32_t seed) {
    // Takes six seeds, from seed to seed + 5. The two callers pass 231 and 241, which keeps their
    // ranges apart.
    double patches = tiledFbm(p.u, p.v, 4, 5, 0.55, seed);
    Color c = blend(lush, dry, smoothStep(0.35, 0.75, patches));
    double clumps = tiledFbm(p.u, p.v, 40, 3, 0.5, seed + 1) - 0.5;
    double blades = tiledFbm(p.u, p.v, 136, 272, 1, 0.5, seed + 2) - 0.5;
    c = c * (1.0 + 0.35 * clumps + 0.25 * blades + 0.12 * grain(p, seed + 3));
    // Bare earth showing through here and there.
    double bare = tiledFbm(p.u, p.v, 8, 4, 0.5, seed + 4);
    if (bare > 0.66) c = blend(c, Color{0.40, 0.32, 0.22} * (1.0 + 0.2 * grain(p, seed + 5)), smoothStep(0.66, 0.76, bare));
    return c;
}

Color rockFace(const Pixel& p) {
    double warp = tiledFbm(p.u, p.v, 4, 4, 0.5, 151) - 0.5;
    // Strata: horizontal layers bent by the warp, a whole number of them per tile.
    double strata = fract(p.v * 9.0 + warp * 1.5);
    // Must use the same expression as strata, or the layer's colour would change somewhere other
    // than at its dark joint. With v = 0.5 and warp = 0.1 the sum is 4.65: strata is 0.65, and
    // adding 9 gives 13, which wraps to layer 4.
    double layer = cellRandom((uint32_t)wrapIndex((int)std::floor(p.v * 9.0 + warp * 1.5 + 9.0), 9), 12);
    Color c = blend(Color{0.50, 0.48, 0.45}, Color{0.38, 0.36, 0.34}, layer);
    double rough = tiledFbm(p.u, p.v, 16, 5, 0.55, 152) - 0.5;
    c = c * (1.0 + 0.45 * rough + 0.08 * grain(p, 153));
    if (strata < 0.06) c = c * (0.6 + 0.4 * strata / 0.06);
    double crack = std::fabs(tiledFbm(p.u, p.v, 6, 3, 0.5, 154) - 0.5);
    if (crack < 0.015) c = c * 0.5;
    return c;
}

Color gravel(const Pixel& p) {
    double nearest, second;
    uint32_t id;
    tiledCells(p.u, p.v, 48, 161, &nearest, &second, &id);
    double gap = second - nearest;
    Color stone = blend(Color{0.58, 0.56, 0.52}, Color{0.45, 0.40, 0.35}, cellRandom(id, 13));
    stone = stone * (0.75 + 0.35 * cellRandom(id, 14));
    double dome = 1.0 - 0.5 * nearest;
    Color c = stone * (dome + 0.08 * grain(p, 162));
    // The gap between the two nearest distances shrinks to zero on the border between two stones.
    // The colour there is pure shadow, half shadow at 0.06 and pure stone from 0.12.
    if (gap < 0.12) c = blend(Color{0.17, 0.15, 0.13}, c, gap / 0.12);
    return c;
}

Color sand(const Pixel& p) {
    double warp = tiledFbm(p.u, p.v, 3, 4, 0.5, 171) - 0.5;
    // Ripples across the tile: integer wave numbers in u and v keep them tiling.
    double ripple = sinTurns(p.u * 7.0 + p.v * 17.0 + warp * 2.0);
    Color c = Color{0.78, 0.70, 0.52} * (1.0 + 0.07 * ripple + 0.12 * (tiledFbm(p.u, p.v, 6, 4, 0.5, 172) - 0.5) +
                                         0.09 * grain(p, 173));
    // Grain spans [-1, 1], so this limit selects roughly 0.75 % of the pixels. It uses its own
    // seed, so the dark grains don't simply follow the brightest grain of the base colour.
    if (grain(p, 174) > 0.985) c = c * 0.6;  // dark grains
    return c;
}

Color snow(const Pixel& p) {
    double drift = tiledFbm(p.u, p.v, 3, 5, 0.55, 181) - 0.5;
    // Average drift gives an even mix of the two tones. Beyond about 0.28 either way the clamp
    // holds one tone pure.
    Color c = blend(Color{0.93, 0.95, 0.98}, Color{0.78, 0.83, 0.92}, clampUnit(0.5 - drift * 1.8));
    c = c * (1.0 + 0.04 * grain(p, 182));
    if (grain(p, 183) > 0.993) c = Color{1.0, 1.0, 1.0};  // glints
    return c;
}

Color mud(const Pixel& p) {
    double wet = tiledFbm(p.u, p.v, 4, 5, 0.55, 191);
    Color c = blend(Color{0.36, 0.27, 0.18}, Color{0.22, 0.16, 0.11}, smoothStep(0.4, 0.65, wet));
    c = c * (1.0 + 0.25 * (tiledFbm(p.u, p.v, 30, 3, 0.5, 192) - 0.5) + 0.06 * grain(p, 193));
    // The damp colour is already complete at 0.65, so puddles from 0.7 upwards always lie inside
    // dark mud. They start at weight zero, which avoids a hard rim.
    if (wet > 0.7) c = blend(c, Color{0.30, 0.28, 0.26}, smoothStep(0.7, 0.74, wet) * 0.7);  // puddles
    // Wheel ruts across the tile.
    double rut = std::fabs(fract(p.u * 2.0 + 0.1 * (tiledFbm(p.u, p.v, 2, 3, 0.5, 194) - 0.5)) - 0.5);
    if (rut < 0.04) c = c * (0.8 + 5.0 * rut);
    return c;
}

Color forestFloor(const Pixel& p) {
    double moss = tiledFbm(p.u, p.v, 5, 5, 0.55, 201);
    Color c = blend(Color{0.22, 0.30, 0.12}, Color{0.30, 0.22, 0.13}, smoothStep(0.4, 0.65, moss));
    c = c * (1.0 + 0.3 * (tiledFbm(p.u, p.v, 50, 2, 0.5, 202) - 0.5) + 0.1 * grain(p, 203));
    double nearest;
    uint32_t id;
    tiledCells(p.u, p.v, 34, 204, &nearest, nullptr, &id);
    if (cellRandom(id, 15) < 0.5 && nearest < 0.3) {
        Color leaf = blend(Color{0.55, 0.35, 0.12}, Color{0.45, 0.20, 0.08}, cellRandom(id, 16));
        // The leaf is solid up to 0.24 and gone at 0.3, where the test above ends.
        c = blend(leaf * (1.0 - 0.4 * nearest), c, smoothStep(0.24, 0.3, nearest));
    }
    return c;
}

// ---- GUI sprites -----------------------------------------------------------

// Signed distances in pixels; coverage of a shape with an anti-aliased edge.
double coverage(double distance) { return clampUnit(0.5 - distance); }

double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    double vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
    // Clamping t picks the nearer end for points past the segment, which gives round caps. The two
    // ends must differ, because the squared length is the divisor.
    double t = clampUnit((wx * vx + wy * vy) / (vx * vx + vy * vy));
    double dx = wx - t * vx, dy = wy - t * vy;
    return std::sqrt(dx * dx + dy * dy);
}

// Distance to a triangle's inside (negative inside), from its three edges.
double triangleDistance(double px, double py, const double* xs, const double* ys) {
    // The largest of the three edge distances decides: it is negative only when the point is
    // inside all edges. The start value merely has to lie below any real distance.
    double inside = -1e9;
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        double ex = xs[j] - xs[i], ey = ys[j] - ys[i];
        double len = std::sqrt(ex * ex + ey * ey);
        // The corners run clockwise on screen (y down), so inside points give a negative cross product.
        double d = ((px - xs[i]) * ey - (py - ys[i]) * ex) / len;
        inside = std::max(inside, d);
    }
    return inside;
}

Color sprite(const Pixel& p, int kind) {
    const Color back{0.16, 0.17, 0.19}, face{0.86, 0.87, 0.88}, accent{0.98, 0.80, 0.12};
    // Measures from the sprite's middle to the pixel's centre: in a 64 pixel sprite, columns 31
    // and 32 give -0.5 and 0.5, so shapes come out symmetric. The sizes below are plain pixels and
    // don't follow the sprite size.
    double x = p.x + 0.5 - p.width * 0.5, y = p.y + 0.5 - p.height * 0.5;
    double r = std::sqrt(x * x + y * y);
    double ink = 0.0, mark = 0.0;
    switch (kind) {
        case 0:  // joystick base: ring with direction ticks
            // A ring of radius 25 and half width 1.8. Coverage is full within 1.3 pixels of the
            // radius, one half at 1.8 and zero from 2.3.
            ink = coverage(std::fabs(r - 25.0) - 1.8);
            for (int k = 0; k < 4; ++k) {
                double ax = k == 0 ? 1 : k == 1 ? -1 : 0, ay = k == 2 ? 1 : k == 3 ? -1 : 0;
                ink = std::max(ink, coverage(segmentDistance(x, y, ax * 15, ay * 15, ax * 21, ay * 21) - 1.5));
            }
            break;
        case 1:  // joystick knob: a lit ball
            ink = coverage(r - 13.0);
            mark = coverage(std::sqrt((x + 4) * (x + 4) + (y + 4) * (y + 4)) - 4.0) * 0.6;
            break;
        case 2: case 3: case 4: case 5: {  // arrows up, right, down, left
            double xs[3], ys[3];
            const double tip[4][6] = {{0, -20, 16, 8, -16, 8},
                                      {20, 0, -8, 16, -8, -16},
                                      {0, 20, -16, -8, 16, -8},
                                      {-20, 0, 8, -16, 8, 16}};
            for (int i = 0; i < 3; ++i) {
                xs[i] = tip[kind - 2][2 * i];
                ys[i] = tip[kind - 2][2 * i + 1];
            }
            ink = coverage(triangleDistance(x, y, xs, ys));
            break;
        }
        case 6: case 7:  // radio button, off and on
            ink = coverage(std::fabs(r - 20.0) - 2.0);
            if (kind == 7) mark = coverage(r - 10.0);
            break;
        case 8: case 9: {  // check box, off and on
            double box = std::max(std::fabs(x), std::fabs(y));
            ink = coverage(std::fabs(box - 20.0) - 2.0);
            if (kind == 9)
                mark = std::max(coverage(segmentDistance(x, y, -12, 0, -4, 10) - 3.0),
                                coverage(segmentDistance(x, y, -4, 10, 13, -11) - 3.0));
            break;
        }
    }
    return blend(blend(back, face, ink), accent, mark);
}

// ---- the table -------------------------------------------------------------

enum class Painter {
    Concrete, DirtGround, Granite, Road, Target, Checkpoint, Trigger, Cobbles, Wheel,
    PlasticD, PlasticC, PlasticB, PlasticA, Wood, Metal, MetalHeavy, Pcb, Fake1, Fake2,
    Grass, Rock, Gravel, Sand, DryGrass, Snow, Mud, ForestFloor,
    Sprite,
};

struct TextureEntry {
    TextureInfo info;
    Painter painter;
    // Read only by the Sprite painter, as the kind of shape to draw.
    int variant;
};

constexpr int M = kMaterialTextureSize, T = kTerrainTileSize, S = kSpriteSize;

// A row's position is the texture index that the public functions take, so inserting or moving a
// row renumbers those after it. The count follows from the array's size.
const TextureEntry kTextures[] = {
    {{"concrete.jpg", M, M}, Painter::Concrete, 0},
    {{"dirtground.jpg", M, M}, Painter::DirtGround, 0},
    {{"stone1.jpg", M, M}, Painter::Granite, 0},
    {{"road.jpg", M, M}, Painter::Road, 0},
    {{"target.jpg", M, M}, Painter::Target, 0},
    {{"checkpoint.jpg", M, M}, Painter::Checkpoint, 0},
    {{"trigger.jpg", M, M}, Painter::Trigger, 0},
    {{"stone2.jpg", M, M}, Painter::Cobbles, 0},
    {{"wheel.jpg", M, M}, Painter::Wheel, 0},
    {{"plasticd.jpg", M, M}, Painter::PlasticD, 0},
    {{"plasticc.jpg", M, M}, Painter::PlasticC, 0},
    {{"plasticb.jpg", M, M}, Painter::PlasticB, 0},
    {{"plastica.jpg", M, M}, Painter::PlasticA, 0},
    {{"wood.jpg", M, M}, Painter::Wood, 0},
    {{"metal.jpg", M, M}, Painter::Metal, 0},
    {{"metal_heavy.jpg", M, M}, Painter::MetalHeavy, 0},
    {{"pcb.jpg", M, M}, Painter::Pcb, 0},
    {{"fake_1.jpg", M, M}, Painter::Fake1, 0},
    {{"fake_2.jpg", M, M}, Painter::Fake2, 0},
    {{"terrain00.jpg", T, T}, Painter::Grass, 0},
    {{"terrain01.jpg", T, T}, Painter::Rock, 0},
    {{"terrain02.jpg", T, T}, Painter::Gravel, 0},
    {{"terrain03.jpg", T, T}, Painter::Sand, 0},
    {{"terrain04.jpg", T, T}, Painter::DryGrass, 0},
    {{"terrain05.jpg", T, T}, Painter::Snow, 0},
    {{"terrain06.jpg", T, T}, Painter::Mud, 0},
    {{"terrain07.jpg", T, T}, Painter::ForestFloor, 0},
    {{"joy1.jpg", S, S}, Painter::Sprite, 0},
    {{"joy2.jpg", S, S}, Painter::Sprite, 1},
    {{"joy12.jpg", S, S}, Painter::Sprite, 2},
    {{"joy13.jpg", S, S}, Painter::Sprite, 3},
    {{"joy14.jpg", S, S}, Painter::Sprite, 4},
    {{"joy15.jpg", S, S}, Painter::Sprite, 5},
    {{"radiobutton.jpg", S, S}, Painter::Sprite, 6},
    {{"radiobuttonon.jpg", S, S}, Painter::Sprite, 7},
    {{"checkbox.jpg", S, S}, Painter::Sprite, 8},
    {{"checkboxon.jpg", S, S}, Painter::Sprite, 9},
};

Color cobbles(const Pixel& p) {
    double nearest, second;
    uint32_t id;
    tiledCells(p.u, p.v, 9, 211, &nearest, &second, &id);
    double edge = second - nearest;  // 0 on the joints between stones
    Color stone = blend(Color{0.55, 0.53, 0.50}, Color{0.46, 0.42, 0.38}, cellRandom(id, 17));
    stone = stone * (0.85 + 0.25 * cellRandom(id, 18) + 0.2 * (tiledFbm(p.u, p.v, 24, 3, 0.5, 212) - 0.5) +
                     0.05 * grain(p, 213));
    Color mortar = Color{0.34, 0.32, 0.29} * (1.0 + 0.15 * grain(p, 214));
    double bevel = smoothStep(0.04, 0.16, edge);
    // Mortar turns to stone between 0.02 and 0.05, while the bevel brightens the stone from 75 %
    // to full between 0.04 and 0.16, giving each one a darker rim.
    return blend(mortar, stone * (0.75 + 0.25 * bevel), smoothStep(0.02, 0.05, edge));
}

Color paint(const TextureEntry& entry, const Pixel& p) {
    // There is no default label, so a compiler can warn when a Painter value has no case. A value
    // without one would come out black.
    switch (entry.painter) {
        case Painter::Concrete: return concrete(p);
        case Painter::DirtGround: return dirtGround(p);
        case Painter::Granite: return granite(p);
        case Painter::Road: return road(p);
        case Painter::Target: return target(p);
        case Painter::Checkpoint: return checkpoint(p);
        case Painter::Trigger: return trigger(p);
        case Painter::Cobbles: return cobbles(p);
        case Painter::Wheel: return tyreTread(p);
        case Painter::PlasticD: return plastic(p, Color{0.86, 0.86, 0.83}, 221);
        case Painter::PlasticC: return plastic(p, Color{0.88, 0.70, 0.10}, 222);
        case Painter::PlasticB: return plastic(p, Color{0.10, 0.27, 0.68}, 223);
        case Painter::PlasticA: return plastic(p, Color{0.74, 0.11, 0.08}, 224);
        case Painter::Wood: return wood(p);
        case Painter::Metal: return brushedMetal(p);
        case Painter::MetalHeavy: return treadPlate(p);
        case Painter::Pcb: return circuitBoard(p);
        case Painter::Fake1: return paintedPanel(p);
        case Painter::Fake2: return tintedGlass(p);
        case Painter::Grass: return grass(p, Color{0.24, 0.42, 0.13}, Color{0.36, 0.44, 0.17}, 231);
        case Painter::Rock: return rockFace(p);
        case Painter::Gravel: return gravel(p);
        case Painter::Sand: return sand(p);
        case Painter::DryGrass: return grass(p, Color{0.52, 0.50, 0.24}, Color{0.64, 0.56, 0.30}, 241);
        case Painter::Snow: return snow(p);
        case Painter::Mud: return mud(p);
        case Painter::ForestFloor: return forestFloor(p);
        case Painter::Sprite: return sprite(p, entry.variant);
    }
    return {0.0, 0.0, 0.0};
}

// Clamping comes first because grain can push a colour above 1: snow's 0.98 times 1.04 is 1.019,
// which would not fit in a byte. Adding 0.5 before floor rounds to nearest, so 0.5 becomes 128.
uint8_t toByte(double v) { return (uint8_t)std::floor(clampUnit(v) * 255.0 + 0.5); }

}  // namespace

int textureCount() { return (int)(sizeof(kTextures) / sizeof(kTextures[0])); }

// The index isn't checked, so it must lie in 0..textureCount() - 1. The reference points into the
// static table and stays valid.
const TextureInfo& textureInfo(int index) { return kTextures[index].info; }

int firstMissingTexture(const char* folder) {
    for (int i = 0; i < textureCount(); ++i) {
        const std::string path = std::string(folder) + "/" + kTextures[i].info.file;
        // Only opening is tested, so a file that exists but can't be read counts as missing, and
        // an empty one counts as present.
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return i;
        std::fclose(f);
    }
    return -1;
}

void paintTexturePixel(int index, int x, int y, uint8_t rgb[3]) {
    const TextureEntry& entry = kTextures[index];
    int w = entry.info.width, h = entry.info.height;
    // Half a pixel is added to sample at pixel centres, so u runs from 0.5 / w to 1 - 0.5 / w
    // inside the tile. x and y are passed on unwrapped. The index must be valid here;
    // makeTexturePixels checks it before calling.
    Pixel p{(x + 0.5) / w, (y + 0.5) / h, x, y, w, h};
    Color c = paint(entry, p);
    rgb[0] = toByte(c.r);
    rgb[1] = toByte(c.g);
    rgb[2] = toByte(c.b);
}

std::vector<uint8_t> makeTexturePixels(int index) {
    // A bad index yields an empty vector, which callers can tell from a picture.
    if (index < 0 || index >= textureCount()) return {};
    int w = kTextures[index].info.width, h = kTextures[index].info.height;
    // The size_t cast makes the product run in the wider type. A terrain tile takes 544 x 544 x 3
    // = 887808 bytes.
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) paintTexturePixel(index, x, y, &rgb[((size_t)y * w + x) * 3]);
    return rgb;
}

}  // namespace showgen
