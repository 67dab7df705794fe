// The reader matrix's JavaScript readers: h5wasm (HDF5 compiled to
// WebAssembly, as H5Web uses it) and jsfive (the format read in plain
// JavaScript, no HDF5 at all). One reader and one file, told what to ask by
// the plan on standard input (docs/readers.md, "The plan: version 2"),
// without the items the plan or a --skip leaves out; on standard output,
// the lines of the harness's protocol, one per answer. Anything else a
// reader prints goes to standard error, so the harness can quote it.
//
//   node read.mjs h5wasm|jsfive FILE [--skip ITEM]... < PLAN
//
// It runs in a copy of its folder, where the manifest's Build: has npm
// install the packages, so that its imports find them.

import fs from "node:fs";
import util from "node:util";

const [readerName, file, ...options] = process.argv.slice(2);
const plan = JSON.parse(fs.readFileSync(0, "utf8"));
const skip = new Set(plan.skip);
options.forEach((word, i) => {
  if (word === "--skip" && i + 1 < options.length) skip.add(options[i + 1]);
});
// A package's own version, from its folder: neither exports its package.json.
const versionOf = (name) =>
  JSON.parse(fs.readFileSync(new URL(`node_modules/${name}/package.json`, import.meta.url), "utf8")).version;

// One line, KEY<TAB>VALUE, every control character of the value a blank so
// that it stays on its line; written out before the next read, so that
// what node said before it died reaches the harness: process.stdout
// queues what a full pipe cannot take.
function say(key, value) {
  let line = Buffer.from(`${key}\t${String(value).replace(/[\x00-\x1f]/g, " ")}\n`);
  while (line.length > 0) {
    try {
      line = line.subarray(fs.writeSync(1, line));
    } catch (error) {
      if (error.code !== "EAGAIN") throw error;
    }
  }
}

// Every answer in its own try, so that one failing question leaves the
// rest: its line, or the reader's words in an "error" line.
async function ask(key, item, question) {
  try {
    say(key, await question());
  } catch (error) {
    say(`error ${item}`, String(error?.message ?? error).split("\n")[0]);
  }
}

const number = (v) => (typeof v === "bigint" ? Number(v) : v);
// Numbers, blank-separated; anything else is no number the reader read.
function numbers(values) {
  return Array.from(values, (v) => {
    if (typeof number(v) !== "number") throw new Error(`not a number: ${JSON.stringify(v)}`);
    return String(number(v));
  }).join(" ");
}
// A text, as HDF5 pads it, one element unwrapped; else what came back.
function oneText(value) {
  const t = text(value);
  if (Array.isArray(t) && t.length === 1) return oneText(t[0]);
  return typeof t === "string" ? t : JSON.stringify(t, (_, v) => number(v));
}

// Readers print their warnings with console.log; keep stdout for answers.
// Only words are passed on: jsfive also prints whole objects as it works.
console.log = (...args) => {
  if (args.every((a) => typeof a !== "object")) process.stderr.write(util.format(...args) + "\n");
};
console.warn = console.log;

// A fixed-length string ends at its first NUL, as HDF5 pads it.
function text(value) {
  if (typeof value === "string") return value.split("\0")[0];
  if (Array.isArray(value)) return value.map(text);
  return value;
}

function plainArray(values) {
  return Array.from(values, number);
}

// The elements of a flat, C-ordered array at the plan's start, stride and
// count per dimension.
function sampled(flat, shape, slices) {
  const out = [];
  const walk = (dim, offset) => {
    const [start, stride, count] = slices[dim];
    let inner = 1;
    for (let d = dim + 1; d < shape.length; d++) inner *= shape[d];
    for (let i = 0; i < count; i++) {
      const at = offset + (start + i * stride) * inner;
      if (dim === shape.length - 1) out.push(flat[at]);
      else walk(dim + 1, at);
    }
  };
  walk(0, 0);
  return out;
}

async function h5wasmReader() {
  const h5wasm = await import("h5wasm/node");
  await h5wasm.ready;
  const f = new h5wasm.File(file, "r");
  const get = (p) => {
    const object = f.get(p);
    if (object == null) throw new Error(`${p} not found`);
    return object;
  };
  return {
    version: versionOf("h5wasm"),
    shape: (p) => get(p).shape,
    // h5wasm reads a strided selection itself.
    sample: (p, slices) => plainArray(get(p).slice(slices.map(([s, st, c]) => [s, s + st * c, st]))),
    value: (p) => text(typeof get(p).value === "string" ? get(p).value : plainArray(get(p).value)),
    attr: (p, name) => {
      const attribute = get(p).attrs[name];
      if (attribute === undefined) throw new Error(`no attribute ${name}`);
      return attribute.value;
    },
    deref: (ref) => {
      if (!(ref instanceof h5wasm.Reference)) throw new Error(`not a reference: ${JSON.stringify(ref)}`);
      return f.dereference(ref)?.path ?? null;
    },
    // h5wasm's own call for the labels, null where a dimension has none;
    // older versions lack it, and are asked through attrs.
    labels: (p) => {
      const dataset = get(p);
      return typeof dataset.get_dimension_labels === "function" ? dataset.get_dimension_labels() : undefined;
    },
  };
}

async function jsfiveReader() {
  const jsfive = await import("jsfive");
  const bytes = fs.readFileSync(file);
  const f = new jsfive.File(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), file);
  return {
    version: versionOf("jsfive"),
    shape: (p) => f.get(p).shape,
    // jsfive reads a dataset whole; the sample is taken from that.
    sample: (p, slices) => {
      const dataset = f.get(p);
      return plainArray(sampled(dataset.value, dataset.shape, slices));
    },
    value: (p) => {
      const value = f.get(p).value;
      return text(Array.isArray(value) ? value : plainArray(value));
    },
    attr: (p, name) => {
      const attributes = f.get(p).attrs;
      if (!(name in attributes)) throw new Error(`no attribute ${name}`);
      if (attributes[name] === null) throw new Error(`${name} came back as null`);
      return attributes[name];
    },
    // jsfive hands out an object reference as the object's address, alone
    // or as a one-element array.
    deref: (ref) => {
      const address = Array.isArray(ref) && ref.length === 1 ? ref[0] : ref;
      if (typeof address !== "number") throw new Error(`not a reference: ${JSON.stringify(ref)}`);
      return f.get(address).name;
    },
  };
}

const readers = { h5wasm: h5wasmReader, jsfive: jsfiveReader };
say("protocol", 2);
let reader;
try {
  reader = await readers[readerName]();
} catch (error) {
  say("error open", String(error?.message ?? error).split("\n")[0]);
  process.exit(0);
}
say("opened", "yes");
say("version", reader.version);

// In the plan's order, each item named before it is read, so that should
// node die there, the harness asks again without it.
const datasets = new Map(plan.datasets.map((d) => [d.item, d]));
const rest = new Map(plan.rest.map((r) => [r.item, r]));
for (const item of plan.order.filter((item) => !skip.has(item))) {
  say("asking", item);
  if (datasets.has(item)) {
    const { path: p, sample } = datasets.get(item);
    await ask(`shape ${item}`, item, () => Array.from(reader.shape(p), number).join(" "));
    await ask(`values ${item}`, item, () => numbers(reader.sample(p, sample)));
    continue;
  }
  const { dataset, object, attribute, as: form } = rest.get(item);
  await ask(`rest ${item}`, item, () => {
    if (dataset !== undefined) {
      const value = reader.value(dataset);
      // A scale's values, or a text such as the structure text.
      return form === "numbers" && typeof value !== "string" ? numbers(value) : oneText(value);
    }
    if (form === "labels") {
      const labels = reader.labels?.(object) ?? text(reader.attr(object, attribute));
      return Array.isArray(labels) ? labels.map((label) => `<${label ?? ""}>`).join("") : oneText(labels);
    }
    const value = reader.attr(object, attribute);
    // Per dimension, the scales attached there.
    if (form === "dimension list") return value.map((refs) => Array.from(refs, reader.deref).join(",")).join("|");
    // Per attached field, its reference and the dimension.
    if (form === "references") return value.map(([ref, dim]) => `${reader.deref(ref)}=${Number(dim)}`).join("|");
    if (form === "numbers") return numbers(Array.isArray(value) || ArrayBuffer.isView(value) ? value : [value]);
    return oneText(value);
  });
}
