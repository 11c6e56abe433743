// Checks an API description: it must be a valid OpenAPI 3.1 document whose
// internal references all resolve, and every schema in it must compile as
// JSON Schema 2020-12 (the dialect of OpenAPI 3.1).
//   node validate.mjs <document.json>
// Run from a folder where `npm ci` installed package-lock.json of this folder.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { Validator } from "@seriousme/openapi-schema-validator";

const file = process.argv[2];
if (!file) {
  console.error("usage: node validate.mjs <document.json>");
  process.exit(2);
}
const text = readFileSync(file, "utf8");
const validator = new Validator();
const res = await validator.validate(JSON.parse(text));
if (!res.valid) {
  console.error(JSON.stringify(res.errors, null, 2));
  process.exit(1);
}
if (validator.version !== "3.1") {
  console.error(`OpenAPI version ${validator.version}, expected 3.1`);
  process.exit(1);
}
try {
  validator.resolveRefs();
} catch (e) {
  console.error(`unresolved reference: ${e.message ?? e}`);
  process.exit(1);
}

// Every schema of the document, where it stands.
const require = createRequire(import.meta.url);
const Ajv2020 = require("ajv/dist/2020").default;
const ajv = new Ajv2020({ strict: false });
const doc = JSON.parse(text);
const schemas = [];
const walk = (node, where) => {
  if (node && typeof node === "object") {
    for (const [k, v] of Object.entries(node)) {
      if (k === "schema" && v && typeof v === "object") schemas.push([`${where}/${k}`, v]);
      else walk(v, `${where}/${k}`);
    }
  }
};
walk(doc.paths ?? {}, "#/paths");
walk(doc.components?.responses ?? {}, "#/components/responses");
for (const name of Object.keys(doc.components?.schemas ?? {}))
  schemas.push([`#/components/schemas/${name}`, { $ref: `#/components/schemas/${name}` }]);
// A schema's references into the components are read from one schema that
// holds them all.
const components = JSON.stringify(doc.components?.schemas ?? {}).replaceAll('"#/components/schemas/', '"urn:tessaro:schemas#/$defs/');
ajv.addSchema({ $id: "urn:tessaro:schemas", $defs: JSON.parse(components) });
let failed = 0;
for (const [where, schema] of schemas) {
  try {
    ajv.compile(JSON.parse(JSON.stringify(schema).replaceAll('"#/components/schemas/', '"urn:tessaro:schemas#/$defs/')));
  } catch (e) {
    console.error(`${where}: ${e.message}`);
    failed++;
  }
}
if (failed) process.exit(1);
const operations = Object.values(doc.paths ?? {}).reduce((n, item) => n + Object.keys(item).length, 0);
console.log(`valid OpenAPI ${validator.version}: ${operations} operations, ${schemas.length} schemas`);
