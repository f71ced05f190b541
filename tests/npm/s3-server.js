'use strict';
// Loopback S3 server for the tests.
//
//   node s3-server.js --directory DIR [--bucket NAME]...
//
// Listens on 127.0.0.1 on a free port and prints one line {"port": N} on
// standard output once it accepts requests. Stops on SIGTERM, SIGINT, or when
// its standard input closes (the test process that started it has gone).
//
// s3rver's file store stops walking one folder level below the listed prefix
// when a delimiter is given, so a folder holding only folders lists as empty.
// The listing is redone here without the delimiter and the common prefixes
// are grouped from the full key list, which makes every listing complete.

const path = require('path');
const S3rver = require('s3rver');
const FilesystemStore = require('s3rver/lib/stores/filesystem');

const originalList = FilesystemStore.prototype.listObjects;
FilesystemStore.prototype.listObjects = async function listObjects(bucket, options) {
  const { delimiter = '', prefix = '', maxKeys = Infinity } = options;
  if (!delimiter) {
    return originalList.call(this, bucket, options);
  }
  const all = await originalList.call(this, bucket, {
    ...options,
    delimiter: '',
    maxKeys: Infinity,
  });
  const objects = [];
  const commonPrefixes = new Set();
  let isTruncated = false;
  for (const object of all.objects) {
    const idx = object.key.slice(prefix.length).indexOf(delimiter);
    if (idx !== -1) {
      commonPrefixes.add(object.key.slice(0, prefix.length + idx + 1));
      continue;
    }
    if (objects.length < maxKeys) {
      objects.push(object);
    } else {
      isTruncated = true;
      break;
    }
  }
  return { objects, commonPrefixes: [...commonPrefixes].sort(), isTruncated };
};

function parseArgs(argv) {
  const out = { directory: null, buckets: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--directory') out.directory = argv[++i];
    else if (argv[i] === '--bucket') out.buckets.push(argv[++i]);
    else throw new Error('unknown argument: ' + argv[i]);
  }
  if (!out.directory) throw new Error('--directory is required');
  return out;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const server = new S3rver({
    address: '127.0.0.1',
    port: 0,
    silent: true,
    directory: path.resolve(args.directory),
    configureBuckets: args.buckets.map(name => ({ name })),
  });
  const address = await server.run();
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    server.close(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
  process.stdout.write(JSON.stringify({ port: address.port }) + '\n');
}

main().catch(err => {
  process.stderr.write(String(err && err.stack ? err.stack : err) + '\n');
  process.exit(1);
});
