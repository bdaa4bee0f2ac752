// Reads one array of a Zarr store with zarrita and writes its values as
// little-endian float64: node zarrita_read.mjs STORE ARRAY OUT.f64
import { writeFileSync } from "node:fs";
import * as zarr from "zarrita";
import { FileSystemStore } from "@zarrita/storage";

const [storePath, name, out] = process.argv.slice(2);
const arr = await zarr.open.v3(zarr.root(new FileSystemStore(storePath)).resolve(name), { kind: "array" });
const chunk = await zarr.get(arr);
writeFileSync(out, Buffer.from(Float64Array.from(chunk.data, Number).buffer));
