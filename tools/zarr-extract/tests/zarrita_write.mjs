// Writes a Zarr v3 store with zarrita from a manifest written by
// forcing_store.write_manifest: node zarrita_write.mjs MANIFEST.json OUTDIR
// (run with NODE_PATH-free resolution from the zarrita cache folder).
import { readFileSync } from "node:fs";
import * as zarr from "zarrita";
import { FileSystemStore } from "@zarrita/storage";

const [manifestPath, outdir] = process.argv.slice(2);
const manifest = JSON.parse(readFileSync(manifestPath, "utf8"));
const store = new FileSystemStore(outdir);
const root = await zarr.create(store, { attributes: manifest.attributes });
const typed = { float32: Float32Array, float64: Float64Array, int32: Int32Array };
for (const a of manifest.arrays) {
  const arr = await zarr.create(root.resolve(a.name), {
    shape: a.shape, chunkShape: a.chunk_shape, dtype: a.dtype, codecs: a.codecs,
    fillValue: a.fill_value === "NaN" ? NaN : a.fill_value, dimensionNames: a.dimension_names,
    attributes: a.attributes,
  });
  const raw = readFileSync(a.data);
  const T = typed[a.dtype];
  const data = new T(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength));
  const stride = a.shape.map((_, i) => a.shape.slice(i + 1).reduce((x, y) => x * y, 1));
  await zarr.set(arr, null, { data, shape: a.shape, stride });
}
