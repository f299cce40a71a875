// GameBanana records as the loader's browse routes answer them.
import type { Model } from "../../tags";

export interface BrowseItem {
  id: number;
  model: Model;
  name: string;
  author: string;
  thumb: string;
  category: string;
  likes: number;
  views: number;
  added: number;
  updated: number;
  version?: string;
  nsfw: boolean;
  page: string;
  installed: boolean;
}

export interface BrowseResult {
  items: BrowseItem[];
  page: number;
  total: number;
  perPage: number;
  more: boolean;
}

// One downloadable file, with GameBanana's own keys.
export interface GBFile {
  _idRow: number;
  _sFile: string;
  _nFilesize: number;
  _tsDateAdded: number;
  _sDownloadUrl: string;
  _sDescription?: string;
  _sVersion?: string;
  _nDownloadCount?: number;
}

export interface ModDetails {
  id: number;
  model: Model;
  name: string;
  author: string;
  version?: string;
  category: string;
  summary?: string;
  text: string;
  images: string[];
  imagesFull: string[];
  audio?: string;
  files: GBFile[];
  downloads: number;
  likes: number;
  views: number;
  added: number;
  updated: number;
  nsfw: boolean;
  ratings?: string[];
  page: string;
  installed: boolean;
  installedFileId?: number;
}
