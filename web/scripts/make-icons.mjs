// Draws the raster icons of public/ (plain geometric shapes) and writes them as PNG files.
// Run by hand after changing a drawing: `npm run icons`; the output is committed, so the
// build never depends on this script.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const publicDir = join(dirname(fileURLToPath(import.meta.url)), "..", "public");

// --- PNG encoding ---------------------------------------------------------------------------

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "ascii");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0; // no filter
    Buffer.from(rgba.buffer, y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// --- Drawing: shapes in a unit square, painted in order with 4x4 supersampling ---------------

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));

const circle = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const ring = (cx, cy, r, w) => (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - r) <= w / 2;
const ellipse = (cx, cy, rx, ry) => (x, y) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1;
const roundedRect = (x0, y0, x1, y1, r) => (x, y) => {
  const dx = Math.max(x0 + r - x, 0, x - (x1 - r));
  const dy = Math.max(y0 + r - y, 0, y - (y1 - r));
  return x >= x0 && x <= x1 && y >= y0 && y <= y1 && dx * dx + dy * dy <= r * r;
};
// A line segment with round ends.
const capsule = (ax, ay, bx, by, w) => (x, y) => {
  const vx = bx - ax, vy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)));
  return Math.hypot(x - (ax + t * vx), y - (ay + t * vy)) <= w / 2;
};
const polygon = (pts) => (x, y) => {
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i], [xj, yj] = pts[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
};
const union = (...shapes) => (x, y) => shapes.some((s) => s(x, y));

function render(size, layers) {
  const rgba = new Uint8Array(size * size * 4);
  const n = 4;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (const [shape, colour] of layers) {
        let hits = 0;
        for (let sy = 0; sy < n; sy++)
          for (let sx = 0; sx < n; sx++)
            if (shape((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)) hits++;
        if (hits === 0) continue;
        const cov = hits / (n * n);
        const [cr, cg, cb] = hex(colour);
        const na = cov + a * (1 - cov);
        r = (cr * cov + r * a * (1 - cov)) / na;
        g = (cg * cov + g * a * (1 - cov)) / na;
        b = (cb * cov + b * a * (1 - cov)) / na;
        a = na;
      }
      const o = (py * size + px) * 4;
      rgba[o] = Math.round(r);
      rgba[o + 1] = Math.round(g);
      rgba[o + 2] = Math.round(b);
      rgba[o + 3] = Math.round(a * 255);
    }
  }
  return rgba;
}

function write(relPath, size, layers) {
  const path = join(publicDir, relPath);
  mkdirSync(dirname(path), { recursive: true });
  const png = encodePng(size, size, render(size, layers));
  writeFileSync(path, png);
  console.log(`${relPath}  ${size}x${size}  ${png.length} bytes`);
}

// --- The icons --------------------------------------------------------------------------------

// Goose: a teal bird in profile; the ink of beak and eye follows the theme it is shown on.
const goose = (ink) => [
  [ellipse(0.45, 0.72, 0.32, 0.17), "#14b8a6"],
  [capsule(0.62, 0.3, 0.5, 0.62, 0.11), "#14b8a6"],
  [circle(0.64, 0.26, 0.1), "#14b8a6"],
  [polygon([[0.72, 0.21], [0.9, 0.27], [0.72, 0.32]]), ink],
  [circle(0.64, 0.23, 0.022), ink],
  [polygon([[0.2, 0.66], [0.08, 0.56], [0.26, 0.6]]), "#14b8a6"],
];
write("goose-light.png", 256, goose("#134e4a"));
write("goose-dark.png", 256, goose("#ccfbf1"));

// Antigravity: an upward chevron lifting off an orange tile.
const antigravity = [
  [roundedRect(0.04, 0.04, 0.96, 0.96, 0.2), "#e8710a"],
  [union(capsule(0.28, 0.72, 0.5, 0.36, 0.12), capsule(0.5, 0.36, 0.72, 0.72, 0.12)), "#ffffff"],
  [circle(0.5, 0.2, 0.06), "#fff7ed"],
];
for (const size of [96, 180, 192, 512]) write(`engines/antigravity/icon-${size}.png`, size, antigravity);

// sshpass: a black key; the interface inverts it on dark themes.
write("sshpass.png", 32, [
  [union(
    ring(0.3, 0.5, 0.17, 0.1),
    capsule(0.47, 0.5, 0.9, 0.5, 0.1),
    capsule(0.74, 0.5, 0.74, 0.66, 0.09),
    capsule(0.86, 0.5, 0.86, 0.62, 0.09),
  ), "#000000"],
]);
