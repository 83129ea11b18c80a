// Test support: handlers for installFakeBridge that serve the path, fs, opener, log and app
// services from a real folder tree, with the program's semantics (errors as texts, writes that
// follow symbolic links and create no folders, removals that never follow a link).
//
//   const services = fileServices({ config, document, resource, home });
//   const fake = installFakeBridge(services.handlers);
//   ... services.opened -> paths opened, services.logs -> log messages
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const MESSAGES = {
  EACCES: 'Permission denied',
  EEXIST: 'File exists',
  EISDIR: 'Is a directory',
  ENOENT: 'No such file or directory',
  ENOTDIR: 'Not a directory',
  ENOTEMPTY: 'Directory not empty',
  ELOOP: 'Too many levels of symbolic links',
};

/** The operating system's message as the program words it: "{message} (os error {code})". */
function osError(error) {
  const message = MESSAGES[error.code];
  return message ? `${message} (os error ${os.constants.errno[error.code]})` : String(error.message);
}

const guarded = (fn) => (args, options) => {
  try {
    return fn(args, options);
  } catch (error) {
    throw osError(error);
  }
};

/**
 * @param {{ config: string, document: string, resource: string, home?: string, version?: string }} dirs
 */
export function fileServices({ config, document, resource, home = config, version = '2.7.3' }) {
  const services = { opened: [], logs: [], writes: 0 };
  const folders = { config, document, resource, home, appLog: path.join(home, 'logs') };
  services.handlers = {
    'plugin:path|resolve_directory': guarded(({ directory }) => {
      if (!folders[directory]) throw new Error(`unknown folder ${directory}`);
      return folders[directory];
    }),
    'plugin:path|join': ({ paths }) => path.join(...paths),
    'plugin:path|resolve': ({ paths }) => path.resolve(...paths),
    'plugin:fs|exists': ({ path: p }) => fs.existsSync(p),
    'plugin:fs|mkdir': guarded(({ path: p, recursive }) => void fs.mkdirSync(p, { recursive })),
    'plugin:fs|read_dir': guarded(({ path: p }) =>
      fs.readdirSync(p, { withFileTypes: true }).map((e) => ({
        name: e.name,
        isDirectory: e.isDirectory(),
        isFile: e.isFile(),
        isSymlink: e.isSymbolicLink(),
      })),
    ),
    'plugin:fs|read_file': guarded(({ path: p }) => new Uint8Array(fs.readFileSync(p))),
    'plugin:fs|read_text_file': guarded(({ path: p }) => fs.readFileSync(p, 'utf8')),
    'plugin:fs|write_file': guarded(({ path: p }, { body }) => {
      services.writes++;
      fs.writeFileSync(p, body);
    }),
    'plugin:fs|write_text_file': guarded(({ path: p, data }) => {
      services.writes++;
      fs.writeFileSync(p, data);
    }),
    'plugin:fs|remove': guarded(({ path: p, recursive }) => {
      if (recursive) fs.rmSync(p, { recursive: true });
      else if (fs.lstatSync(p).isDirectory()) fs.rmdirSync(p);
      else fs.unlinkSync(p);
    }),
    'plugin:fs|rename': guarded(({ oldPath, newPath }) => fs.renameSync(oldPath, newPath)),
    'plugin:opener|open_path': ({ path: p }) => void services.opened.push(p),
    'plugin:log|log': ({ message }) => void services.logs.push(message),
    'plugin:app|version': () => version,
    'plugin:app|name': () => 'Trelmora',
  };
  return services;
}
